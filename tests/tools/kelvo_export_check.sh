#!/usr/bin/env bash
# Checks kelvo-export from the outside: usage, listing, writing, styles, errors, and the export of a
# generated 10,000-row address workbook (the benchmarks' input) against its CSV twin.
set -euo pipefail
export_bin=$1
generator=$2
data=$(cd "$(dirname "$0")/../data" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Usage errors exit 2, help and version 0.
set +e
"$export_bin" >/dev/null 2>&1; [ $? -eq 2 ] || fail "missing FILE should exit 2"
"$export_bin" --bogus x.csv >/dev/null 2>&1; [ $? -eq 2 ] || fail "unknown option should exit 2"
set -e
"$export_bin" --help | grep -q -- --sheet || fail "help lists the options"
"$export_bin" --version | grep -q kelvo-export || fail "version"

# Listing and writing every sheet beside the workbook.
cp "$data/ods/layout.ods" "$work/book.ods"
[ "$("$export_bin" --list "$work/book.ods")" = "$(printf 'Texts\nColours\nEmpty')" ] || fail "list"
"$export_bin" "$work/book.ods" > "$work/written"
[ "$(cat "$work/written")" = "$(printf '%s\n' "$work/book_Texts.tsv" "$work/book_Colours.tsv" "$work/book_Empty.tsv")" ] || fail "written paths"
cmp "$work/book_Colours.tsv" "$data/ods/layout_Colours.expected.tsv" || fail "Colours export"
"$export_bin" --sheet Colours --styles "$work/book.ods" "$work/out/x.tsv" 2>/dev/null && fail "missing directory must fail"
mkdir "$work/out"
"$export_bin" --sheet Colours --styles "$work/book.ods" "$work/out/x.tsv" >/dev/null
cmp "$work/out/x_Colours.bg.tsv" "$data/ods/layout_Colours.background.expected.tsv" || fail "background colours"
[ "$(ls "$work/out")" = "$(printf 'x_Colours.bg.tsv\nx_Colours.tsv')" ] || fail "only the named sheet"

# Errors: message on standard error, exit 1.
printf 'not a zip' > "$work/bad.xlsx"
set +e
message=$("$export_bin" "$work/bad.xlsx" 2>&1 >/dev/null); status=$?
set -e
[ $status -eq 1 ] || fail "bad file should exit 1"
[[ "$message" == kelvo-export:* ]] || fail "error message prefix: $message"
set +e
"$export_bin" --stdout --sheet Nope "$work/book.ods" >/dev/null 2>&1; [ $? -eq 1 ] || fail "unknown sheet"
set -e

# The generated address workbook reads back as its CSV twin, but for the date column.
"$generator" --rows 10000 --xlsx "$work/addresses.xlsx" --csv "$work/addresses.csv"
"$export_bin" --stdout "$work/addresses.xlsx" > "$work/from_xlsx.tsv"
"$export_bin" --stdout "$work/addresses.csv" > "$work/from_csv.tsv"
[ "$(wc -l < "$work/from_xlsx.tsv")" -eq 10001 ] || fail "10,001 lines from XLSX"
[ "$(wc -l < "$work/from_csv.tsv")" -eq 10001 ] || fail "10,001 lines from CSV"
cmp <(cut -f1-8 "$work/from_xlsx.tsv") <(cut -f1-8 "$work/from_csv.tsv") || fail "columns 1-8 differ"
[ "$(sed -n 2p "$work/from_xlsx.tsv" | cut -f1)" = "K0000001" ] || fail "first key"
[ "$(sed -n 10001p "$work/from_xlsx.tsv" | cut -f1)" = "K0010000" ] || fail "last key"
sed -n '2,$p' "$work/from_xlsx.tsv" | cut -f10 | grep -qvE '^20[0-9]{2}-[0-9]{2}-[0-9]{2}T00:00:00\.000$' && fail "date column"
echo "kelvo-export checks passed"
