/*
 * Times the conversions between cell values and their texts: text to number, real number to cell
 * text, date serial to date text, and ISO date value to text. Each benchmark prepares its inputs
 * ahead of the timed loop, then walks through them with a running index taken modulo the input
 * count, so preparation stays out of the measurement. The two number benchmarks share one
 * generator of texts, and the one for reals first parses those texts back into values. Fixed seeds
 * repeat the same random draws on each run.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "core/numbers.h"

namespace {

// Value texts as worksheets store them: whole numbers, money amounts, long fractions.
std::vector<std::string> makeValueTexts() {
    std::mt19937_64 random(42);
    std::vector<std::string> texts;
    for (int i = 0; i < 4096; ++i) {
        switch (i % 4) {
            case 0:
                texts.push_back(std::to_string(random() % 1'000'000));
                break;
            case 1:
                // The two draws are joined as plain digits without padding: 123 and 7 give
                // "123.7", not "123.07".
                texts.push_back(std::to_string(random() % 100'000) + "." + std::to_string(random() % 100));
                break;
            case 2:
                texts.push_back(kelvo::numberToText(std::uniform_real_distribution<double>(0, 1)(random)));
                break;
            default:
                texts.push_back(kelvo::numberToText(std::uniform_real_distribution<double>(-1e25, 1e25)(random)));
        }
    }
    return texts;
}

void BM_ParseNumber(benchmark::State& state) {
    const auto texts = makeValueTexts();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kelvo::parseNumber(texts[i++ % texts.size()]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseNumber);

void BM_RealToCellText(benchmark::State& state) {
    std::vector<double> values;
    for (const auto& text : makeValueTexts()) {
        const kelvo::Number number = kelvo::parseNumber(text);
        // A parsed number holds either an integer or a double; integers are widened here so that
        // the timed loop gets doubles only.
        values.push_back(std::holds_alternative<double>(number) ? std::get<double>(number)
                                                                : static_cast<double>(std::get<std::int64_t>(number)));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kelvo::realToCellText(values[i++ % values.size()]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RealToCellText);

void BM_SerialToDateText(benchmark::State& state) {
    std::mt19937_64 random(7);
    std::vector<kelvo::Number> serials;
    for (int i = 0; i < 4096; ++i) {
        const double serial = std::uniform_real_distribution<double>(1, 60'000)(random);
        // Even entries are cut to a whole serial and odd ones keep their time of day: 44927.43
        // becomes 44927 at an even index.
        serials.push_back(i % 2 == 0 ? kelvo::Number{static_cast<std::int64_t>(serial)} : kelvo::Number{serial});
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kelvo::serialToDateText(serials[i++ % serials.size()]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SerialToDateText);

void BM_IsoDateValueToText(benchmark::State& state) {
    const std::string texts[] = {"2023-03-15", "2023-03-15T10:20:30", "2023-03-15T10:20:30.123+02:00"};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kelvo::isoDateValueToText(texts[i++ % 3]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsoDateValueToText);

}  // namespace
