// The atomic replacement of an export: temporary file, its sync, the rename and what goes with it
// (the folder's sync, the look for stale temporaries among the folder's files).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/file_system.h"
#include "kelvo/file.h"

namespace {

namespace fs = std::filesystem;

// Replaces one file of `state.range(0)` bytes, in a folder that holds `state.range(1)` other files.
void BM_WriteAtomically(benchmark::State& state) {
    std::string folder = (fs::temp_directory_path() / "kelvo-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    for (std::int64_t i = 0; i < state.range(1); ++i) std::ofstream(folder + "/other_" + std::to_string(i) + ".tsv");
    const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
    const kelvo::File target(folder + "/out_Sheet1.tsv");
    for (auto _ : state) kelvo::writeBytesAtomically(target, text);
    state.SetBytesProcessed(state.iterations() * state.range(0));
    fs::remove_all(folder);
}
BENCHMARK(BM_WriteAtomically)
    ->Args({4096, 0})
    ->Args({4096, 1000})
    ->Args({64 << 20, 0})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
