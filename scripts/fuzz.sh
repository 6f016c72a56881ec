#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# each fuzz target for SECONDS (default 20). The corpora grow in build/fuzz/corpus/ from run to
# run; the seeds are generated ones, the test fixtures and the regression inputs of
# tests/data/fuzz/. A failing input is saved in build/fuzz/findings/<target>/ and makes the script
# fail once all targets have run. See fuzz/README.md.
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

# Links to the fixtures whose names match, so that big files are not copied.
link_fixtures() {
    local into="$1"
    shift
    rm -rf "$into"
    mkdir -p "$into"
    find tests/data data -type f \( "$@" \) -print0 2>/dev/null | while IFS= read -r -d '' file; do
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
failed=()
for entry in "${targets[@]}"; do
    read -r target kind max_len <<<"$entry"
    seeds=("$work/generated/$kind")
    [ -d "$work/fixtures/$kind" ] && seeds+=("$work/fixtures/$kind")
    [ -d "tests/data/fuzz/$target" ] && seeds+=("tests/data/fuzz/$target")
    mkdir -p "$work/$target" "$findings/$target"
    log="build/fuzz/$target.log"
    echo "fuzzing $target for ${seconds}s (log: $log)"
    if "$bin/kelvo_fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -max_len="$max_len" -dict=fuzz/workbook.dict -artifact_prefix="$findings/$target/" \
        -print_final_stats=1 "$work/$target" "${seeds[@]}" >"$log" 2>&1; then
        grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$log" | tail -n 2 || true
    else
        echo "  $target FAILED; the input is in $findings/$target/:"
        grep -E '^==[0-9]+==ERROR|^SUMMARY|sheet check failed|Test unit written' "$log" | head -n 5 || true
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz targets failed: ${failed[*]}"
    exit 1
fi
echo "fuzzing found nothing"
