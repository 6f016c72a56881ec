// Reading a comma-separated file through the delimited-text path: whole-file read, strict
// UTF-8 check, line splitting and row parsing; line by line and as the workbook does it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "core/cell_text.h"
#include "core/file_system.h"
#include "core/text_lines.h"
#include "core/utf8.h"
#include "kelvo/file.h"
#include "kelvo/sheet.h"
#include "kelvo/spreadsheet.h"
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

// The generated file, written once per benchmark under a name of this process and removed after.
class TempCsv {
public:
    explicit TempCsv(const char* stem) : content(makeFile()) {
        std::string name = stem;
        name += std::to_string(::getpid());
        name += ".csv";
        path = std::filesystem::temp_directory_path() / name;
        std::ofstream(path, std::ios::binary) << content;
    }
    ~TempCsv() { std::filesystem::remove(path); }
    TempCsv(const TempCsv&) = delete;
    TempCsv& operator=(const TempCsv&) = delete;

    std::string content;
    std::filesystem::path path;
};

// Heap bytes in use, as glibc counts them (small blocks and mapped ones).
std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void reportBytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["MB"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Line by line: every line copied out of the text first.
void BM_ReadCommaFile(benchmark::State& state) {
    const TempCsv csvFile("kelvo_csv_bench_lines_");
    const kelvo::File file(csvFile.path.string());
    const kelvo::CSV csv = kelvo::CSV::comma();
    for (auto _ : state) {
        auto rows = csv.parseLines(kelvo::readLines(file));
        benchmark::DoNotOptimize(rows.data());
        if (rows.size() != kRows || rows.front().size() != kFields) state.SkipWithError("unexpected rows");
    }
    reportBytes(state, csvFile.content.size());
}
BENCHMARK(BM_ReadCommaFile)->Unit(benchmark::kMillisecond);

// As the workbook reads it: the whole text at once, in parts on the available threads, each cell
// cleaned as it is made (one test of a line for most lines).
void BM_ReadCommaText(benchmark::State& state) {
    const TempCsv csvFile("kelvo_csv_bench_text_");
    const kelvo::File file(csvFile.path.string());
    const kelvo::CSV csv = kelvo::CSV::comma().withFieldFinisher(&kelvo::cleanCell, &kelvo::fieldsNeedNoCleaning);
    for (auto _ : state) {
        const kelvo::FileBytes bytes = kelvo::readBytesInParts(file);
        kelvo::checkUtf8(bytes.view(), file.path());
        auto rows = csv.parseText(kelvo::dropByteOrderMark(bytes.view()));
        benchmark::DoNotOptimize(rows.data());
        if (rows.size() != kRows || rows.front().size() != kFields) state.SkipWithError("unexpected rows");
    }
    reportBytes(state, csvFile.content.size());
}
BENCHMARK(BM_ReadCommaText)->Unit(benchmark::kMillisecond)->UseRealTime();

// What an empty cell of delimited text costs while the workbook holds it: heap bytes in use per cell
// (glibc's count; the text itself is not counted), for 2,000 lines of 999 empty fields and a value.
// Each cell is a std::string of the sheet, 32 bytes, whatever it holds, and a style.
void BM_EmptyCellMemory(benchmark::State& state) {
    constexpr std::size_t kLines = 2000;
    constexpr std::size_t kLineFields = 1000;
    std::string text;
    // A value at the end of each line keeps the sheet from dropping the empty columns before it.
    for (std::size_t i = 0; i < kLines; ++i) text += std::string(kLineFields - 1, ',') + "x\n";
    const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
    double perCell = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        {
            const kelvo::Spreadsheet book = kelvo::Spreadsheet::fromBytes(bytes, kelvo::Format::csv);
            perCell = static_cast<double>(heapInUse() - before) / static_cast<double>(kLines * kLineFields);
            benchmark::DoNotOptimize(book.getSheets());
        }
    }
    state.counters["bytes/cell"] = perCell;
}
BENCHMARK(BM_EmptyCellMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
