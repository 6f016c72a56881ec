// Rendering a million numbers under a few common format codes, against the raw number text the
// readers write today (realToCellText).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/numbers.h"
#include "spreadsheet/format/number_format.h"

namespace {

// Builds one fixed set of numbers on first use and times two ways of turning all of it into text:
// realToCellText, and a NumberFormat compiled from a single code. The benchmarks share the same
// vector, so their times can be set side by side. Each pass adds up the lengths of its texts and
// hands the sum to DoNotOptimize, which keeps the compiler from dropping the rendering.
constexpr int kValues = 1'000'000;

// Amounts with cents, whole numbers, fractions below one and dates, as a sheet holds them.
const std::vector<double>& values() {
    // The first caller builds the vector and later ones get the same one. The benchmarks fetch it
    // before their timed loop, so building it is not measured.
    static const std::vector<double> all = [] {
        std::vector<double> v;
        v.reserve(kValues);
        std::uint64_t state = 88172645463325252u;
        for (int i = 0; i < kValues; ++i) {
            // An xorshift step: a state of zero would stay zero, so the seed must not be zero.
            // With r = 1234567 the four cases give 12345.67, 1234567, 0.1234567 and 41234.567.
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            const auto r = static_cast<double>(state % 10'000'000);
            switch (i % 4) {
                case 0:
                    v.push_back(r / 100);
                    break;  // 12345.67
                case 1:
                    v.push_back(r);
                    break;  // 1234567
                case 2:
                    v.push_back(r / 10'000'000);
                    break;  // 0.1234567
                default:
                    v.push_back(40000 + r / 1000);
                    break;  // a date in the 2010s to 2030s
            }
        }
        return v;
    }();
    return all;
}

void BM_RawNumberText(benchmark::State& state) {
    const std::vector<double>& v = values();
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (double value : v) bytes += kelvo::realToCellText(value).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_RawNumberText)->Unit(benchmark::kMillisecond);

void BM_FormatNumber(benchmark::State& state, const char* code) {
    const std::vector<double>& v = values();
    // Compiled once, outside the timed loop: only the rendering is measured.
    const kelvo::format::NumberFormat format = kelvo::format::NumberFormat::compile(code);
    std::string out;
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (double value : v) {
            // appendNumber adds to what is there, so without this the earlier texts would be
            // counted again in bytes. Clearing one string also lets its buffer be reused.
            out.clear();
            format.appendNumber(out, value);
            bytes += out.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK_CAPTURE(BM_FormatNumber, General, "General")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FormatNumber, TwoDecimals, "0.00")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FormatNumber, Percent, "0%")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FormatNumber, Date, "dd-mm-yyyy")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FormatNumber, Thousands, "#,##0.00")->Unit(benchmark::kMillisecond);

}  // namespace
