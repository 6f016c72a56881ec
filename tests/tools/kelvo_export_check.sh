#!/usr/bin/env bash
# Checks kelvo-export from the outside: usage, listing, writing, targets, standard input, styles,
# errors, the replacing of files, and the export of a generated 10,000-row address workbook (the
# benchmarks' input) against its CSV twin.
set -euo pipefail
export_bin=$1
generator=$2
data=$(cd "$(dirname "$0")/../data" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Temporary files of the program under test go here, where nothing else puts any.
mkdir "$work/tmp"
export TMPDIR=$work/tmp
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

# Short options, and a sheet named in another case.
"$export_bin" -V | grep -q '^kelvo-export [0-9]' || fail "-V"
[ "$("$export_bin" -l "$work/book.ods")" = "$(printf 'Texts\nColours\nEmpty')" ] || fail "-l"
cmp <("$export_bin" -o -s cOLOURS "$work/book.ods") "$data/ods/layout_Colours.expected.tsv" || fail "-o -s in another case"
set +e
message=$("$export_bin" -o -s Nope "$work/book.ods" 2>&1 >/dev/null); status=$?
set -e
[ $status -eq 1 ] && [ "$message" = "kelvo-export: no sheet named 'Nope'; the sheets are 'Texts', 'Colours', 'Empty'" ] ||
    fail "a missing sheet lists the sheets: $message"

# Help says how texts and numbers are written.
"$export_bin" --help | grep -q '&hrt' || fail "help on cleaning"
"$export_bin" --help | grep -q '2023-03-15T00:00:00.000' || fail "help on dates"

# --stdout and a TARGET other than - do not go together; TARGET - is standard output.
set +e
"$export_bin" --stdout "$work/book.ods" "$work/elsewhere.tsv" >/dev/null 2>&1; [ $? -eq 2 ] || fail "--stdout with TARGET"
set -e
[ ! -e "$work/elsewhere_Texts.tsv" ] || fail "--stdout with TARGET wrote a file"
cmp <("$export_bin" -s Colours "$work/book.ods" -) "$data/ods/layout_Colours.expected.tsv" || fail "TARGET -"

# A directory as TARGET takes <stem of FILE>_<sheet>.tsv; so does a name ending in /.
mkdir "$work/folder"
"$export_bin" -s Colours "$work/book.ods" "$work/folder" >/dev/null
"$export_bin" -s Texts "$work/book.ods" "$work/folder/" >/dev/null
[ "$(ls "$work/folder")" = "$(printf 'book_Colours.tsv\nbook_Texts.tsv')" ] || fail "directory targets: $(ls "$work/folder")"
cmp "$work/folder/book_Colours.tsv" "$data/ods/layout_Colours.expected.tsv" || fail "export into a directory"
set +e
"$export_bin" "$work/book.ods" "$work/absent/" >/dev/null 2>&1; [ $? -eq 1 ] || fail "a missing directory must fail"
set -e

# FILE - reads standard input in the format --format names; without TARGET it writes standard output.
set +e
"$export_bin" - < "$work/book.ods" >/dev/null 2>&1; [ $? -eq 2 ] || fail "- without --format"
"$export_bin" --format numbers - < "$work/book.ods" >/dev/null 2>&1; [ $? -eq 2 ] || fail "--format numbers"
set -e
cmp <(cat "$work/book.ods" | "$export_bin" --format ODS -s Colours -) "$data/ods/layout_Colours.expected.tsv" || fail "stdin"
"$export_bin" --format ods -s Colours - "$work/folder/piped.tsv" < "$work/book.ods" >/dev/null
cmp "$work/folder/piped_Colours.tsv" "$data/ods/layout_Colours.expected.tsv" || fail "stdin to a TARGET"
# A binary workbook, known by its signature whatever its name.
cmp <("$export_bin" --format xls -s Colours - < "$data/xls/layout_libreoffice.xls") "$data/ods/layout_Colours.expected.tsv" ||
    fail "stdin as xls"
# A binary workbook package, known by its workbook.bin part whatever its name.
cmp <("$export_bin" --format xlsb -s Dates - < "$data/xlsb/dates_writer.xlsb") \
    <("$export_bin" -s Dates "$data/xlsb/dates_writer.xlsx" -) || fail "stdin as xlsb"
printf 'a;b\n1;2\n' > "$work/table.txt"
[ "$("$export_bin" --format csv -o "$work/table.txt")" = "$(printf 'a\tb\n1\t2')" ] || fail "--format for a misnamed file"
[ -z "$(ls "$TMPDIR")" ] || fail "temporary directory left behind"

# An extension that is not read, or none: the library's message and what the converter reads.
printf 'x' > "$work/old.numbers"
for file in "$work/old.numbers" "$work/folder"; do
    set +e
    message=$("$export_bin" "$file" 2>&1 >/dev/null); status=$?
    set -e
    extension=.numbers; [ "$file" = "$work/folder" ] && extension=.
    [ $status -eq 1 ] && [ "$message" = "$(printf "kelvo-export: Unhandled format '%s'.\nkelvo-export reads .xlsx, .xlsm, .xlsb, .xls, .ods, .csv and .tsv files" "$extension")" ] ||
        fail "unhandled format: $message"
done

# Replacing an export keeps its permission bits, owner and group; a symbolic link stays and the file
# it leads to is replaced; new files get 0666 less the umask.
mkdir "$work/keep" "$work/private"
(umask 027 && "$export_bin" -s Texts "$work/book.ods" "$work/keep/" >/dev/null)
[ "$(stat -c %a "$work/keep/book_Texts.tsv")" = 640 ] || fail "new file mode under umask 027"
chmod 600 "$work/keep/book_Texts.tsv"
owner=$(id -u):$(id -g)
if [ "$(id -u)" -eq 0 ]; then owner=4321:8765; chown "$owner" "$work/keep/book_Texts.tsv"; fi
echo old > "$work/private/colours.tsv"
chmod 640 "$work/private/colours.tsv"
ln -s ../private/colours.tsv "$work/keep/book_Colours.tsv"
"$export_bin" -s Texts "$work/book.ods" "$work/keep/" >/dev/null
"$export_bin" -s Colours "$work/book.ods" "$work/keep/" >/dev/null
[ "$(stat -c '%a %u:%g' "$work/keep/book_Texts.tsv")" = "600 $owner" ] || fail "mode and owner kept: $(stat -c '%a %u:%g' "$work/keep/book_Texts.tsv")"
[ "$(readlink "$work/keep/book_Colours.tsv")" = ../private/colours.tsv ] || fail "the link stays"
cmp "$work/private/colours.tsv" "$data/ods/layout_Colours.expected.tsv" || fail "written through the link"
[ "$(stat -c %a "$work/private/colours.tsv")" = 640 ] || fail "the linked file's mode kept"
[ "$(ls "$work/private")" = colours.tsv ] && [ "$(ls "$work/keep" | wc -l)" -eq 2 ] || fail "temporary files left"

# --no-clobber names the exports that exist and writes nothing; with none there it writes them all.
echo old > "$work/keep/book_Texts.tsv"
set +e
message=$("$export_bin" -n "$work/book.ods" "$work/keep/" 2>&1 >/dev/null); status=$?
set -e
[ $status -eq 1 ] || fail "--no-clobber exit status"
[ "$message" = "$(printf "kelvo-export: '%s' exists; --no-clobber leaves it as it is\n" "$work/keep/book_Texts.tsv" "$work/keep/book_Colours.tsv")" ] ||
    fail "--no-clobber message: $message"
[ "$(cat "$work/keep/book_Texts.tsv")" = old ] && [ ! -e "$work/keep/book_Empty.tsv" ] || fail "--no-clobber wrote"
mkdir "$work/fresh"
[ "$("$export_bin" --no-clobber --styles -s Colours "$work/book.ods" "$work/fresh/" | wc -l)" -eq 2 ] || fail "--no-clobber into an empty directory"
cmp "$work/fresh/book_Colours.tsv" "$data/ods/layout_Colours.expected.tsv" || fail "--no-clobber export"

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
