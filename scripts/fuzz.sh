#!/usr/bin/env bash
# scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer). For each
# fuzz target (all by default: csv, archive, sheet, xls, xlsb, format), first runs the inputs of faults found before
# (tests/data/fuzz/<target>/) one by one, then fuzzes for SECONDS (default 20) from generated seeds,
# the test fixtures, those inputs and, when scripts/make_fuzz_seeds.sh has made it, the seed set of
# real workbooks in build/fuzz/seeds/. FUZZ_JOBS targets (default 2, one a core) run at once; at
# the end a table gives each target's executions, coverage and corpus size.
#
# The corpora grow in build/fuzz/corpus/ from run to run; a failing input is saved in
# build/fuzz/findings/<target>/ and makes the script fail once all targets have run.
# A long campaign: scripts/make_fuzz_seeds.sh && scripts/fuzz.sh 3600.
# See the README, "Fuzzing and hostile input".
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
shift || true
jobs="${FUZZ_JOBS:-2}"
root="$(pwd)"

bash scripts/setup.sh
cmake --preset fuzz >/dev/null
nice cmake --build --preset fuzz

export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
bin=build/fuzz/bin
work=build/fuzz/corpus
findings=build/fuzz/findings
seedSet=build/fuzz/seeds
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
link_fixtures "$work/fixtures/xls" -iname '*.xls'
link_fixtures "$work/fixtures/xlsb" -iname '*.xlsb'

# target, seed kind, longest input, dictionary in fuzz/. A new target gets a line here.
targets=(
    "csv csv 16384 workbook.dict"
    "archive archive 131072 workbook.dict"
    "sheet sheet 8192 workbook.dict"
    "xls xls 65536 xls.dict"
    "xlsb xlsb 65536 xlsb.dict"
    "format format 2048 format.dict"
)
if [ $# -gt 0 ]; then
    chosen=()
    for entry in "${targets[@]}"; do
        for name in "$@"; do [ "${entry%% *}" = "$name" ] && chosen+=("$entry"); done
    done
    targets=("${chosen[@]}")
fi
# FUZZ_TIMEOUT (default 10 s) is the longest one run may take; a loaded machine needs more.
options=(-rss_limit_mb=2048 -timeout="${FUZZ_TIMEOUT:-10}")
failed=()

# The inputs of faults found before: each must pass on its own. Failing ones are left out of the
# seeds, as they would stop the fuzzing at its start.
declare -A regressionsPass
for entry in "${targets[@]}"; do
    read -r target _ _ _ <<<"$entry"
    regressionsPass[$target]=false
    [ -d "tests/data/fuzz/$target" ] || continue
    regressionsPass[$target]=true
    for input in tests/data/fuzz/"$target"/*; do
        log="build/fuzz/$target-regression-$(basename "$input").log"
        if ! "$bin/kelvo_fuzz_$target" "${options[@]}" "$input" >"$log" 2>&1; then
            echo "  $target: regression input $input FAILS: $(grep -m 1 -E '^SUMMARY|sheet check failed' "$log" || true)"
            failed+=("$input")
            regressionsPass[$target]=false
        fi
    done
done

fuzz_one() {
    local target="$1" kind="$2" max_len="$3" dict="$4"
    mkdir -p "$work/$target" "$findings/$target"
    local seeds=("$work/generated/$kind")
    [ -d "$work/fixtures/$kind" ] && seeds+=("$work/fixtures/$kind")
    [ -d "$seedSet/$kind" ] && seeds+=("$seedSet/$kind")
    ${regressionsPass[$target]} && seeds+=("tests/data/fuzz/$target")
    "$bin/kelvo_fuzz_$target" "${options[@]}" -dict="fuzz/$dict" -max_total_time="$seconds" -max_len="$max_len" \
        -artifact_prefix="$findings/$target/" -print_final_stats=1 "$work/$target" "${seeds[@]}" \
        >"build/fuzz/$target.log" 2>&1
}

echo "fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at a time (logs: build/fuzz/<target>.log)"
running=0
for entry in "${targets[@]}"; do
    read -r target kind max_len dict <<<"$entry"
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    rm -f "build/fuzz/$target.status"
    { if fuzz_one "$target" "$kind" "$max_len" "$dict"; then echo ok; else echo FAILED; fi >"build/fuzz/$target.status"; } &
    running=$((running + 1))
done

printf '%-8s %-7s %12s %9s %9s %14s  %s\n' target result executions coverage features corpus "exec/s"
for entry in "${targets[@]}"; do
    read -r target _ _ _ <<<"$entry"
    log="build/fuzz/$target.log"
    wait
    result="$(cat "build/fuzz/$target.status" 2>/dev/null || echo FAILED)"
    executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    speed="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
    # The last status line: "#N DONE cov: C ft: F corp: U/S ...".
    status="$(grep -E '^#[0-9]+' "$log" | tail -n 1)"
    coverage="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")"
    features="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")"
    corpus="$(find "$work/$target" -type f | wc -l) files, $(du -sh "$work/$target" | cut -f1)"
    printf '%-8s %-7s %12s %9s %9s %14s  %s\n' "$target" "$result" "${executions:-?}" "${coverage:-?}" \
        "${features:-?}" "$corpus" "${speed:-?}"
    if [ "$result" = FAILED ]; then
        echo "  the input is in $findings/$target/:"
        grep -E '^==[0-9]+==ERROR|^SUMMARY|sheet check failed|Test unit written' "$log" | head -n 5 | sed 's/^/  /' || true
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing failed: ${failed[*]}"
    exit 1
fi
echo "fuzzing found nothing"
