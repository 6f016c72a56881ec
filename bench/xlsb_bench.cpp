// Reading the address workbook as .xlsb against its XLSX twin, the same rows written by
// make_address_workbook (target bench_data): whole readSync, as the window and kelvo-export read.
// The two alternate in one benchmark so that the machine's drift touches both alike; the counter
// xlsb/xlsx is the binary reading's time over the XML reading's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "kelvo/spreadsheet.h"

namespace {

void readWorkbook(const std::string& path) {
    kelvo::Spreadsheet workbook{kelvo::File(path)};
    workbook.readSync();
    benchmark::DoNotOptimize(workbook.getFirstSheet()->data.size());
}

std::string input(benchmark::State& state, const char* extension) {
    return std::string(KELVO_BENCH_DATA) + "/addresses_" + std::to_string(state.range(0)) + "." + extension;
}

void BM_XlsbRead(benchmark::State& state) {
    const std::string path = input(state, "xlsb");
    for (auto _ : state) readWorkbook(path);
}
BENCHMARK(BM_XlsbRead)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_XlsbOverXlsx(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const std::string xlsb = input(state, "xlsb");
    const std::string xlsx = input(state, "xlsx");
    Clock::duration binary{};
    Clock::duration xml{};
    for (auto _ : state) {
        const auto start = Clock::now();
        readWorkbook(xlsb);
        const auto middle = Clock::now();
        readWorkbook(xlsx);
        binary += middle - start;
        xml += Clock::now() - middle;
    }
    state.counters["xlsb_ms"] = std::chrono::duration<double, std::milli>(binary).count() / state.iterations();
    state.counters["xlsx_ms"] = std::chrono::duration<double, std::milli>(xml).count() / state.iterations();
    state.counters["xlsb/xlsx"] = std::chrono::duration<double>(binary) / std::chrono::duration<double>(xml);
}
BENCHMARK(BM_XlsbOverXlsx)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
