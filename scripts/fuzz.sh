#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer). For each
# fuzz target, first runs the inputs of faults found before (tests/data/fuzz/<target>/) one by one,
# then fuzzes for SECONDS (default 20) from generated seeds, the test fixtures and those inputs.
# The corpora grow in build/fuzz/corpus/ from run to run; a failing input is saved in
# build/fuzz/findings/<target>/ and makes the script fail once all targets have run.
# See the README, "Fuzzing and hostile input".
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
root="$(pwd)"

bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
bin=build/fuzz/bin
work=build/fuzz/corpus
findings=build/fuzz/findings
rm -rf "$work/generated"
"$bin/kelvo_fuzz_seeds" "$work/generated"

# Links to the fixtures whose names match, so that big files are not copied. The regression inputs
# of tests/data/fuzz/ are run apart, below.
link_fixtures() {
    local into="$1"
    shift
    rm -rf "$into"
    mkdir -p "$into"
    find tests/data data -path tests/data/fuzz -prune -o -type f \( "$@" \) -print0 2>/dev/null |
        while IFS= read -r -d '' file; do
            ln -s "$root/$file" "$into/$(printf '%s' "$file" | tr '/ ' '__')"
        done
}
link_fixtures "$work/fixtures/archive" -iname '*.xlsx' -o -iname '*.xlsm' -o -iname '*.ods'
link_fixtures "$work/fixtures/csv" -iname '*.csv' -o -iname '*.tsv'

# target, seed kind, longest input
targets=(
    "csv csv 16384"
    "archive archive 131072"
    "sheet sheet 8192"
)
options=(-rss_limit_mb=2048 -timeout=10 -dict=fuzz/workbook.dict)
failed=()
for entry in "${targets[@]}"; do
    read -r target kind max_len <<<"$entry"
    mkdir -p "$work/$target" "$findings/$target"
    seeds=("$work/generated/$kind")
    [ -d "$work/fixtures/$kind" ] && seeds+=("$work/fixtures/$kind")

    # The inputs of faults found before: each must pass on its own.
    if [ -d "tests/data/fuzz/$target" ]; then
        passed=true
        for input in tests/data/fuzz/"$target"/*; do
            log="build/fuzz/$target-regression-$(basename "$input").log"
            if ! "$bin/kelvo_fuzz_$target" "${options[@]}" "$input" >"$log" 2>&1; then
                echo "  $target: regression input $input FAILS: $(grep -m 1 -E '^SUMMARY|sheet check failed' "$log" || true)"
                failed+=("$input")
                passed=false
            fi
        done
        # Failing inputs would stop the fuzzing at its start.
        $passed && seeds+=("tests/data/fuzz/$target")
    fi

    log="build/fuzz/$target.log"
    echo "fuzzing $target for ${seconds}s (log: $log)"
    if "$bin/kelvo_fuzz_$target" "${options[@]}" -max_total_time="$seconds" -max_len="$max_len" \
        -artifact_prefix="$findings/$target/" -print_final_stats=1 "$work/$target" "${seeds[@]}" >"$log" 2>&1; then
        grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$log" | tail -n 2 || true
    else
        echo "  $target FAILED; the input is in $findings/$target/:"
        grep -E '^==[0-9]+==ERROR|^SUMMARY|sheet check failed|Test unit written' "$log" | head -n 5 || true
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing failed: ${failed[*]}"
    exit 1
fi
echo "fuzzing found nothing"
