// The import job at scale: a delivery-address workbook of 1,000,000 rows filtered by a customer
// list of 100,000, against reading the two workbooks alone. Filtering and writing the export should
// add little to the reading. Needs the generated inputs (target bench_data).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/import_job.h"
#include "kelvo/spreadsheet.h"

namespace {

namespace fs = std::filesystem;

// A data directory as the job expects it, its two workbooks linked to the generated inputs.
class JobDirectory {
public:
    JobDirectory() : _root(fs::temp_directory_path() / ("kelvo_import_bench_" + std::to_string(::getpid()))) {
        const fs::path inputs = KELVO_BENCH_DATA;
        fs::create_directories(data());
        fs::create_symlink(inputs / "addresses_1000000.xlsx", data() / kelvo::ImportJob::kAddressWorkbook);
        fs::create_symlink(inputs / "addresses_100000.xlsx", data() / kelvo::ImportJob::kCustomerWorkbook);
    }
    ~JobDirectory() {
        std::error_code ignored;
        fs::remove_all(_root, ignored);
    }
    fs::path data() const { return _root / "data" / "2022-09-22"; }

private:
    fs::path _root;
};

// Reads the two workbooks as the job does, and frees them.
void readBoth(const JobDirectory& directory) {
    kelvo::Spreadsheet customers(kelvo::File((directory.data() / kelvo::ImportJob::kCustomerWorkbook).string()));
    kelvo::Spreadsheet addresses(kelvo::File((directory.data() / kelvo::ImportJob::kAddressWorkbook).string()));
    customers.readSync();
    addresses.readSync();
    benchmark::DoNotOptimize(addresses.getFirstSheet()->data.size());
}

void runJob(const JobDirectory& directory) {
    const kelvo::File written = kelvo::ImportJob(directory.data().string(), nullptr).run().written;
    benchmark::DoNotOptimize(written.path().size());
}

void BM_ReadBothWorkbooks(benchmark::State& state) {
    const JobDirectory directory;
    for (auto _ : state) readBoth(directory);
}
BENCHMARK(BM_ReadBothWorkbooks)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportJob(benchmark::State& state) {
    const JobDirectory directory;
    for (auto _ : state) runJob(directory);
}
BENCHMARK(BM_ImportJob)->Unit(benchmark::kMillisecond)->Iterations(3);

// The two in turn in one process: the machine's speed drifts between runs, and alternating lets the
// drift touch both alike. The counter job/read is the job's time over the reading's.
void BM_ImportJobOverReading(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const JobDirectory directory;
    Clock::duration reading{};
    Clock::duration job{};
    for (auto _ : state) {
        const auto start = Clock::now();
        readBoth(directory);
        const auto read = Clock::now();
        runJob(directory);
        reading += read - start;
        job += Clock::now() - read;
    }
    state.counters["job/read"] = std::chrono::duration<double>(job) / std::chrono::duration<double>(reading);
}
BENCHMARK(BM_ImportJobOverReading)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
