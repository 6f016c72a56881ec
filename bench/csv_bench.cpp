// Reading a comma-separated file through the delimited-text path: whole-file read, strict
// UTF-8 check, line splitting and row parsing.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/file.h"
#include "core/text_lines.h"
#include "spreadsheet/csv/csv.h"

namespace {

constexpr int kRows = 100000;
constexpr int kFields = 10;

// 100,000 rows of 10 fields; every third field quoted, some of those holding a separator or
// doubled quotes, plus a few non-ASCII letters.
std::string makeFile() {
    std::string text;
    text.reserve(static_cast<std::size_t>(kRows) * kFields * 12);
    for (int row = 0; row < kRows; ++row) {
        for (int field = 0; field < kFields; ++field) {
            if (field > 0) text += ',';
            const int n = row * kFields + field;
            if (field % 3 == 0) {
                text += '"';
                text += "Straat ";
                text += std::to_string(n % 997);
                if (n % 7 == 0) text += ", bus 2";
                if (n % 11 == 0) text += " \"\"B\"\"";
                text += '"';
            } else if (n % 13 == 0) {
                text += "Liège";
            } else {
                text += 'v';
                text += std::to_string(n);
            }
        }
        text += "\r\n";
    }
    return text;
}

void BM_ReadCommaFile(benchmark::State& state) {
    std::string name = "kelvo_csv_bench_";
    name += std::to_string(::getpid());
    name += ".csv";
    const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    const std::string content = makeFile();
    std::ofstream(path, std::ios::binary) << content;
    const kelvo::File file(path.string());
    const kelvo::CSV csv = kelvo::CSV::comma();
    for (auto _ : state) {
        auto rows = csv.parseLines(kelvo::readLines(file));
        benchmark::DoNotOptimize(rows.data());
        if (rows.size() != kRows || rows.front().size() != kFields) state.SkipWithError("unexpected rows");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(content.size()));
    state.counters["MB"] = benchmark::Counter(static_cast<double>(content.size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    std::filesystem::remove(path);
}
BENCHMARK(BM_ReadCommaFile)->Unit(benchmark::kMillisecond);

}  // namespace
