#!/usr/bin/env bash
# The test command (CI runs it): the formatting gate, every test on the debug build (AddressSanitizer
# + UndefinedBehaviorSanitizer) and once more on the release build (the optimised paths), the tests
# whose code runs on several threads under ThreadSanitizer, and each fuzz target for a short while.
# Each stage's time is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

times=()
stage() {
    local name="$1" start=$SECONDS
    shift
    echo "== $name"
    "$@"
    times+=("$(printf '%-28s %5d s' "$name" $((SECONDS - start)))")
}

# Every tracked C and C++ file as .clang-format has it.
format_check() {
    git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format --dry-run -Werror
}

build_and_test() {
    local preset="$1"
    cmake --preset "$preset" >/dev/null
    nice cmake --build --preset "$preset"
    ctest --preset "$preset" --output-on-failure
}

# clang-tidy on the library, app/ and tools/ as the debug build compiles them (.clang-tidy says which
# checks); any finding fails. The headers of the tree are checked with the files that include them.
tidy_check() {
    run-clang-tidy -p build/debug -quiet -j "$(nproc)" "$PWD/(core|spreadsheet|app|tools)/.*\.cpp\$" >build/tidy.log 2>&1 ||
        { grep -E "(warning|error):" build/tidy.log | sort -u; return 1; }
}

stage "format" format_check
stage "debug build and tests" build_and_test debug
stage "tidy" tidy_check
stage "release build and tests" build_and_test release
stage "tsan build and tests" build_and_test tsan
# Each fuzz target for a short while (15 s), one after the other as before: the archive target's
# regression inputs take seconds of both cores each, near libFuzzer's 10 s timeout. Longer runs:
# see the README, "Fuzzing and hostile input".
stage "fuzz build and runs" env FUZZ_JOBS=1 bash scripts/fuzz.sh 15

printf '%s\n' "${times[@]}"
