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

# Usage errors name what is wrong, exit 2 and write nothing: a table of arguments (after
# KELVO_THREADS=<value>, empty for none) and the first line of the message.
cp "$data/ods/layout.ods" "$work/usage.ods"
while IFS='|' read -r variable arguments expected; do
    set +e
    # shellcheck disable=SC2086 # the words of each command on purpose
    message=$(cd "$work" && KELVO_THREADS=$variable "$export_bin" $arguments 2>&1 >/dev/null); status=$?
    set -e
    [ $status -eq 2 ] && [ "$(printf '%s\n' "$message" | head -n 1)" = "kelvo-export: $expected" ] ||
        fail "usage error for '$arguments' (KELVO_THREADS=$variable): $status $message"
done <<'TABLE'
|--bogus|unknown option --bogus
|--bogus usage.ods|unknown option --bogus
|usage.ods --bogus=3|unknown option --bogus
|-x usage.ods|unknown option -x
|usage.ods one two|FILE and TARGET take two arguments; to convert several files, name the folder with -t DIR: kelvo-export -t DIR FILE...
|--styles --stdout usage.ods|--styles writes files beside the TSV; it cannot go with standard output
|--styles usage.ods -|--styles writes files beside the TSV; it cannot go with standard output
|-t nowhere usage.ods -|FILE - (standard input) needs --format xlsx|xlsm|xlsb|xls|ods|csv|tsv
|-t nowhere --list usage.ods|--list writes no files and takes no -t DIR
|-t nowhere -o usage.ods|--stdout writes no files and takes no -t DIR
|--threads many usage.ods|--threads takes a number of threads from 1 to 1024, or 0 for all cores, not 'many'
|--threads -1 usage.ods|--threads takes a number of threads from 1 to 1024, or 0 for all cores, not '-1'
|--threads 1025 usage.ods|--threads takes a number of threads from 1 to 1024, or 0 for all cores, not '1025'
|--threads 2x usage.ods|--threads takes a number of threads from 1 to 1024, or 0 for all cores, not '2x'
two|usage.ods|KELVO_THREADS takes a number of threads from 1 to 1024, or 0 for all cores, not 'two'
TABLE
[ -z "$(cd "$work" && ls -d usage_* nowhere 2>/dev/null)" ] || fail "a usage error wrote"
# --threads wins over KELVO_THREADS, which counts when valid.
KELVO_THREADS=two "$export_bin" --threads 1 -o "$work/usage.ods" >/dev/null || fail "--threads over KELVO_THREADS"
KELVO_THREADS=1 "$export_bin" -o "$work/usage.ods" >/dev/null || fail "KELVO_THREADS=1"

# Help names every format read and the options of a run over many files.
for word in XLSX XLSM XLSB XLS ODS CSV TSV --target-directory --keep-going --threads KELVO_THREADS --quiet; do
    "$export_bin" --help | grep -q -- "$word" || fail "help names $word"
done
# Hidden parts and merged ranges, with the options that pick sheets and outputs.
shown=$data/hidden_merged/hidden_merged.xlsx
[ "$("$export_bin" --list --skip-hidden "$shown")" = "$(printf 'Data\nLast')" ] || fail "--list --skip-hidden"
[ "$("$export_bin" -l "$shown" | wc -l)" -eq 4 ] || fail "hidden sheets listed without --skip-hidden"
[ "$("$export_bin" --skip-hidden --fill-merged -o -s data "$shown" | tail -n 2)" = "$(printf 'total\ttotal\t\ntotal\ttotal\t')" ] ||
    fail "--skip-hidden --fill-merged -o -s"
mkdir "$work/hidden"
"$export_bin" --skip-hidden --styles "$shown" "$work/hidden/" >/dev/null
[ "$(ls "$work/hidden")" = "$(printf 'hidden_merged_Data.bg.tsv\nhidden_merged_Data.tsv\nhidden_merged_Last.bg.tsv\nhidden_merged_Last.tsv')" ] ||
    fail "--skip-hidden --styles writes the shown sheets"
[ "$(head -n 1 "$work/hidden/hidden_merged_Data.tsv")" = "$(printf 'id\tname\tnote')" ] || fail "hidden column left out"
"$export_bin" --help | grep -q -- --skip-hidden || fail "help on --skip-hidden"
"$export_bin" --help | grep -q -- --fill-merged || fail "help on --fill-merged"

# Help says how texts and numbers are written.
"$export_bin" --help | grep -q '&hrt' || fail "help on cleaning"
"$export_bin" --help | grep -q '2023-03-15T00:00:00.000' || fail "help on dates"
"$export_bin" --help | grep -q -- '--as-shown' || fail "help on --as-shown"

# --as-shown: cells as the sheet shows them; a code that cannot be read is named once on standard error.
shown=$data/shown/shown.xlsx
[ "$("$export_bin" -o "$shown" | head -1 | cut -f2)" = "0.5" ] || fail "stored values without --as-shown"
[ "$("$export_bin" --as-shown -o -s formats "$shown" 2>/dev/null | head -1 | cut -f2)" = "50%" ] || fail "--as-shown -o -s"
message=$("$export_bin" --as-shown --list "$shown" 2>&1 >/dev/null)
[ "$(printf '%s\n' "$message" | grep -c 'number format 175')" = 1 ] || fail "one warning for the unreadable code: $message"
"$export_bin" --as-shown --styles "$shown" "$work/as_shown/" >/dev/null 2>&1 || fail "--as-shown --styles into a new folder"
[ -s "$work/as_shown/shown_Formats.tsv" ] && [ -s "$work/as_shown/shown_Formats.bg.tsv" ] || fail "--as-shown --styles exports"
mkdir "$work/shown"
"$export_bin" --as-shown --styles "$shown" "$work/shown/" >/dev/null 2>&1
[ "$(sed -n 3p "$work/shown/shown_Formats.tsv" | cut -f2)" = "15-03-2023" ] || fail "--as-shown export"
[ -f "$work/shown/shown_Formats.bg.tsv" ] || fail "--as-shown --styles"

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
# A folder ending in / that is missing is made, with the folders above it.
"$export_bin" -s Texts "$work/book.ods" "$work/absent/deeper/" >/dev/null || fail "a missing folder ending in /"
cmp "$work/absent/deeper/book_Texts.tsv" "$data/ods/layout_Texts.expected.tsv" || fail "export into a made folder"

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

# An extension that is not read, none, or a folder: the file named, and the formats that are read.
printf 'x' > "$work/old.numbers"
printf 'x' > "$work/old"
formats="the formats read are .xlsx, .xlsm, .xlsb, .xls, .ods, .csv and .tsv"
for file in "$work/old.numbers" "$work/old" "$work/folder"; do
    set +e
    message=$("$export_bin" "$file" 2>&1 >/dev/null); status=$?
    set -e
    case $file in
        *.numbers) expected="$file: the extension '.numbers' names no format that is read; $formats" ;;
        */old) expected="$file has no extension that names its format; $formats" ;;
        *) expected="$file is a folder, not a file; $formats" ;;
    esac
    [ $status -eq 1 ] && [ "$message" = "kelvo-export: $expected" ] || fail "unhandled format: $message"
done

# Delimited text in another encoding and with a chosen separator; options that cannot be used are
# usage errors.
printf 'Naam;Stad\nJos\xe9;Li\xe8ge\n' > "$work/legacy.csv"
set +e
message=$("$export_bin" -o "$work/legacy.csv" 2>&1 >/dev/null); status=$?
set -e
[ $status -eq 1 ] && [[ "$message" == *"legacy.csv, line 2: malformed UTF-8 at byte offset 13"*"--encoding windows-1252"* ]] ||
    fail "malformed UTF-8 names the line and the remedy: $message"
[ "$("$export_bin" -o --encoding windows-1252 "$work/legacy.csv")" = "$(printf 'Naam\tStad\nJos\xc3\xa9\tLi\xc3\xa8ge')" ] ||
    fail "--encoding windows-1252"
printf 'Klanten export,\na|b\n' > "$work/titled.csv"
[ "$("$export_bin" -o --separator '|' "$work/titled.csv")" = "$(printf 'Klanten export,\t\na\tb')" ] || fail "--separator |"
for bad in "--encoding no-such-encoding" "--separator ab" "--separator \"" "--separator ''"; do
    set +e
    eval "\"\$export_bin\" $bad \"\$work/legacy.csv\"" >/dev/null 2>&1; status=$?
    set -e
    [ $status -eq 2 ] || fail "$bad should be a usage error, exit $status"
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

# Every write error on standard output names it and its cause, exit 1: a full disk for the TSV, the
# sheet list, standard input's TSV and the list of written files.
mkdir "$work/listed"
for command in "-o $work/book.ods" "-l $work/book.ods" "--format ods -" "$work/book.ods $work/listed/"; do
    set +e
    # shellcheck disable=SC2086 # the words of each command on purpose
    message=$("$export_bin" $command < "$work/book.ods" 2>&1 >/dev/full); status=$?
    set -e
    [ $status -eq 1 ] && [ "$message" = "kelvo-export: cannot write to standard output: No space left on device" ] ||
        fail "$command to a full disk: $status $message"
done
# A reader that goes away: where SIGPIPE is ignored the broken pipe is an error; else, as for head, the
# process ends quietly by the signal.
"$generator" --rows 10000 --xlsx "$work/addresses.xlsx" --csv "$work/addresses.csv"
message=$( { (trap '' PIPE; "$export_bin" -o "$work/addresses.csv" 2>"$work/pipe.err" | head -n 1 >/dev/null; echo "${PIPESTATUS[0]}") ; } )
[ "$message" = 1 ] && [ "$(cat "$work/pipe.err")" = "kelvo-export: cannot write to standard output: Broken pipe" ] ||
    fail "EPIPE without SIGPIPE: $message $(cat "$work/pipe.err")"
status=$( ("$export_bin" -o "$work/addresses.csv" 2>"$work/pipe.err" | head -n 1 >/dev/null; echo "${PIPESTATUS[0]}") )
[ "$status" = 141 ] && [ ! -s "$work/pipe.err" ] || fail "a pipe to head: $status $(cat "$work/pipe.err")"

# Outputs of one run that would share a path: refused before anything is written, naming both sheets.
mkdir "$work/clash"
set +e
message=$("$export_bin" --styles "$data/xlsx/clashing_names.xlsx" "$work/clash/" 2>&1 >/dev/null); status=$?
set -e
[ $status -eq 1 ] && [ "$message" = "kelvo-export: the colours of sheet 'X' and the TSV of sheet 'X.bg' would both be written to '$work/clash/clashing_names_X.bg.tsv'; nothing was written" ] ||
    fail "clashing outputs: $status $message"
[ -z "$(ls -A "$work/clash")" ] || fail "a clash wrote $(ls -A "$work/clash")"
[ "$("$export_bin" "$data/xlsx/clashing_names.xlsx" "$work/clash/" | wc -l)" -eq 2 ] || fail "without --styles no clash"

# Names near the limit of 255 bytes: a temporary name never makes one too long. A sheet that cannot
# be written (a name too long, an export no one may write) is reported, the others are still written.
mkdir "$work/long"
for length in 241 245; do  # with _Texts.tsv 251 and 255 bytes
    stem=$(printf "%${length}s" "" | tr ' ' s)
    "$export_bin" -s Texts "$work/book.ods" "$work/long/$stem" >/dev/null || fail "a $length-byte stem"
    cmp "$work/long/${stem}_Texts.tsv" "$data/ods/layout_Texts.expected.tsv" || fail "the $length-byte stem's export"
done
rm "$work/long/"*
set +e
message=$("$export_bin" "$work/book.ods" "$work/long/$stem" 2>&1 >/dev/null); status=$?
set -e
[ $status -eq 1 ] && [ "$message" = "kelvo-export: cannot write file '$work/long/${stem}_Colours.tsv': File name too long" ] ||
    fail "a name too long: $status $message"
[ "$(ls -A "$work/long" | wc -l)" -eq 2 ] && [ -e "$work/long/${stem}_Empty.tsv" ] || fail "the sheets after a name too long"
mkdir "$work/protected"
echo old > "$work/protected/book_Colours.tsv"
chmod 444 "$work/protected/book_Colours.tsv"
set +e
message=$("$export_bin" "$work/book.ods" "$work/protected/" 2>&1 >/dev/null); status=$?
set -e
[ $status -eq 1 ] && [ "$message" = "kelvo-export: cannot write file '$work/protected/book_Colours.tsv': Permission denied" ] ||
    fail "a read-only export: $status $message"
[ "$(cat "$work/protected/book_Colours.tsv")" = old ] && [ "$(ls -A "$work/protected" | wc -l)" -eq 3 ] ||
    fail "the read-only export and the others"

# A stale temporary of an export, left by a killed run, goes with the next run; other names stay.
mkdir "$work/stale"
touch "$work/stale/.book_Texts.tsv.kelvo-Zz9Zz9" "$work/stale/.book_Texts.tsv.kelvo-Zz9" "$work/stale/.book_Colours.tsv.kelvo-Zz9Zz9"
"$export_bin" -s Texts "$work/book.ods" "$work/stale/" >/dev/null
[ "$(ls -A "$work/stale")" = "$(printf '.book_Colours.tsv.kelvo-Zz9Zz9\n.book_Texts.tsv.kelvo-Zz9\nbook_Texts.tsv')" ] ||
    fail "stale temporaries: $(ls -A "$work/stale")"

# SIGTERM in the middle of a write removes the temporary and ends the process by the signal; ignored,
# it changes nothing. The signal is sent once the temporary is seen.
shopt -s nullglob dotglob
seq 1 600000 | sed 's/$/,some text,more text,1.5/' > "$work/big.csv"
mkdir "$work/signalled"
for disposition in default ignored; do
    rm -f "$work/signalled/"*
    if [ $disposition = ignored ]; then trap '' TERM; fi
    "$export_bin" "$work/big.csv" "$work/signalled/" >/dev/null & pid=$!
    trap - TERM
    seen=
    while kill -0 $pid 2>/dev/null; do
        temporaries=("$work/signalled/".big_Sheet1.tsv.kelvo-*)
        if [ ${#temporaries[@]} -gt 0 ]; then kill -TERM $pid; seen=yes; break; fi
    done
    set +e
    wait $pid; status=$?
    set -e
    [ -n "$seen" ] || { echo "the write of big.csv ended before its temporary was seen; SIGTERM not checked"; continue; }
    if [ $disposition = default ]; then
        [ $status -eq 143 ] && [ -z "$(ls -A "$work/signalled")" ] || fail "SIGTERM: $status $(ls -A "$work/signalled")"
    else
        [ $status -eq 0 ] && [ "$(ls -A "$work/signalled")" = big_Sheet1.tsv ] || fail "SIGTERM ignored: $status $(ls -A "$work/signalled")"
    fi
done
shopt -u nullglob dotglob

# The folder is synced once the export has its name, where strace can show it.
if command -v strace >/dev/null 2>&1 && strace -o /dev/null true 2>/dev/null; then
    mkdir "$work/synced"
    # LeakSanitizer does not run under ptrace.
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        strace -f -y -e trace=renameat,renameat2,rename,fsync -o "$work/trace" "$export_bin" -s Texts "$work/book.ods" "$work/synced/" >/dev/null
    grep -A1 -E 'rename.*"book_Texts.tsv"' "$work/trace" | tail -n 1 | grep -qE "fsync\([0-9]+<$work/synced>\) = 0" ||
        fail "no fsync of the folder after the rename: $(cat "$work/trace")"
fi

# A damaged .xls whose container library logs a warning: one message, kelvo-export's.
set +e
message=$("$export_bin" "$data/fuzz/xls/container_warning_on_stderr.xls" 2>&1 >/dev/null); status=$?
set -e
[ $status -eq 1 ] && [[ "$message" == "kelvo-export: $data/fuzz/xls/container_warning_on_stderr.xls: compound document: stream \"Workbook\" cannot be opened (libgsf: "* ]] &&
    [ "$(printf '%s\n' "$message" | wc -l)" -eq 1 ] || fail "the container's log: $message"

# -t DIR: every FILE's sheets into DIR (made when missing) as <stem>_<sheet>.tsv, the same bytes as
# one file at a time; the folder's exports only.
mkdir "$work/many" "$work/single"
cp "$work/book.ods" "$work/table.txt" "$work/many/"
mv "$work/many/table.txt" "$work/many/table.csv"
"$export_bin" -t "$work/batch/made" "$work/many/book.ods" "$work/many/table.csv" > "$work/batch.out"
for file in book.ods table.csv; do "$export_bin" "$work/many/$file" "$work/single/" >/dev/null; done
diff -r "$work/single" "$work/batch/made" || fail "-t exports differ from single ones"
[ "$(sort "$work/batch.out")" = "$(cd "$work/batch/made" && for f in *; do echo "$work/batch/made/$f"; done | sort)" ] ||
    fail "-t lists the files written: $(cat "$work/batch.out")"
# Two files of one stem would write the same exports: refused before anything is read or made.
set +e
message=$("$export_bin" -t "$work/stems" "$work/many/book.ods" "$work/book.ods" 2>&1 >/dev/null); status=$?
set -e
[ $status -eq 1 ] && [ "$message" = "kelvo-export: $work/many/book.ods and $work/book.ods would both be exported as '$work/stems/book_<sheet>.tsv'; nothing was written" ] ||
    fail "one stem twice: $status $message"
[ ! -e "$work/stems" ] || fail "a clash of stems made the folder"
# Files of different stems can still meet on one path (paths_meet + again_Sheet1, paths_meet_again
# + Sheet1): the later file is refused and writes nothing, the earlier export stays.
printf 'other\n' > "$work/paths_meet_again.csv"
set +e
message=$("$export_bin" --threads 1 -t "$work/meet" "$data/ods/paths_meet.ods" "$work/paths_meet_again.csv" 2>&1 >/dev/null); status=$?
set -e
[ $status -eq 1 ] && [ "$message" = "kelvo-export: the TSV of sheet 'again_Sheet1' of $data/ods/paths_meet.ods and the TSV of sheet 'Sheet1' of $work/paths_meet_again.csv would both be written to '$work/meet/paths_meet_again_Sheet1.tsv'; $work/paths_meet_again.csv was not written" ] ||
    fail "paths that meet: $status $message"
[ "$(cat "$work/meet/paths_meet_again_Sheet1.tsv")" = "$(printf 'kept\t1')" ] || fail "the earlier export of a shared path"
# A folder that cannot be made or is no folder: one error, before any file is read.
touch "$work/plain"
for folder in "$work/plain" "$work/plain/sub"; do
    set +e
    message=$("$export_bin" -t "$folder" "$work/bad.xlsx" "$work/many/book.ods" 2>&1 >/dev/null); status=$?
    set -e
    expected="kelvo-export: '$folder' is not a folder"
    [ "$folder" = "$work/plain/sub" ] && expected="kelvo-export: cannot create folder '$folder': Not a directory"
    [ $status -eq 1 ] && [ "$message" = "$expected" ] || fail "folder $folder: $status $message"
done
# Without --keep-going the first failing file stops the run, the files before it written; with it,
# each failure is named and counted, the others converted. One thread: the files go in order.
for keep in "" --keep-going; do
    rm -rf "$work/kept"
    set +e
    # shellcheck disable=SC2086 # no word when empty
    message=$("$export_bin" $keep --threads 1 -t "$work/kept" "$work/many/table.csv" "$work/bad.xlsx" "$work/old.numbers" "$work/many/book.ods" 2>&1 >/dev/null); status=$?
    set -e
    [ $status -eq 1 ] || fail "a failed file ($keep): exit $status"
    [ -e "$work/kept/table_Sheet1.tsv" ] || fail "the file before the failure ($keep)"
    [[ "$(printf '%s\n' "$message" | head -n 1)" == "kelvo-export: $work/bad.xlsx "* ]] || fail "the failure names the file ($keep): $message"
    if [ -z "$keep" ]; then
        [ "$(printf '%s\n' "$message" | wc -l)" -eq 1 ] && [ ! -e "$work/kept/book_Texts.tsv" ] || fail "stopped at the failure: $message"
    else
        [ "$(printf '%s\n' "$message" | sed -n 2p)" = "kelvo-export: $work/old.numbers: the extension '.numbers' names no format that is read; the formats read are .xlsx, .xlsm, .xlsb, .xls, .ods, .csv and .tsv" ] &&
            [ "$(printf '%s\n' "$message" | tail -n 1)" = "kelvo-export: 2 files converted, 2 failed" ] &&
            [ -e "$work/kept/book_Texts.tsv" ] || fail "--keep-going: $message"
    fi
done
# A workbook whose second sheet cannot be read leaves nothing behind, though its first sheet was
# read (and written to a temporary file) before the failure; nor does standard output get a part.
set +e
message=$("$export_bin" "$data/xlsx/second_sheet_missing.xlsx" "$work/partial/" 2>&1 >/dev/null); status=$?
out=$("$export_bin" -o "$data/xlsx/second_sheet_missing.xlsx" 2>/dev/null)
set -e
[ $status -eq 1 ] && [[ "$message" == *"missing worksheet part 'xl/worksheets/sheet2.xml' of sheet 'Codes'" ]] ||
    fail "a sheet that cannot be read: $status $message"
[ -z "$(ls -A "$work/partial")" ] && [ -z "$out" ] || fail "a failed workbook left: $(ls -A "$work/partial") $out"
# Every sheet stays open in its temporary file until the workbook has been read: a low soft limit on
# open files is raised to the hard one rather than failing the sheets past it.
(ulimit -Sn 16 && "$export_bin" "$data/xlsb/issue127_excel.xlsb" "$work/fds/" >/dev/null) || fail "a low limit on open files"
[ "$(ls "$work/fds" | wc -l)" -eq 8 ] || fail "the sheets under a low limit on open files: $(ls "$work/fds")"
# With several threads the files share them; the exports are the same.
"$export_bin" -k --threads 2 -t "$work/shared" "$work/many/table.csv" "$work/many/book.ods" "$work/addresses.xlsx" >/dev/null 2>"$work/shared.err"
[ "$(cat "$work/shared.err")" = "kelvo-export: 3 files converted, 0 failed" ] || fail "shared threads: $(cat "$work/shared.err")"
cmp "$work/shared/book_Colours.tsv" "$data/ods/layout_Colours.expected.tsv" || fail "an export on shared threads"

# --threads 1 keeps to the calling thread, where strace can show it; each export stays the same.
if command -v strace >/dev/null 2>&1 && strace -o /dev/null true 2>/dev/null; then
    for file in "$work/big.csv" "$work/addresses.xlsx" "$work/book.ods"; do
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
            strace -f -e trace=clone,clone3 -o "$work/clones" "$export_bin" --threads 1 -o "$file" > "$work/one.tsv"
        ! grep -qE 'clone3?\(' "$work/clones" || fail "--threads 1 started a thread for $file: $(cat "$work/clones")"
        cmp "$work/one.tsv" <("$export_bin" -o "$file") || fail "--threads 1 changed the export of $file"
    done
    if [ "$(nproc)" -gt 1 ]; then
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
            strace -f -e trace=clone,clone3 -o "$work/clones" "$export_bin" -o "$work/big.csv" >/dev/null
        grep -qE 'clone3?\(' "$work/clones" || fail "without --threads the big CSV is read on one thread only"
    fi
fi

# The progress line: on a terminal only (script gives one), not with --quiet, erased at the end.
if command -v script >/dev/null 2>&1 && script -qec true /dev/null >/dev/null 2>&1; then
    rm -rf "$work/shown"
    script -qec "'$export_bin' -t '$work/shown' '$work/many/book.ods' '$work/many/table.csv' >/dev/null" /dev/null > "$work/terminal"
    grep -q "2 of 2 files done" "$work/terminal" || fail "no progress line on a terminal: $(cat -v "$work/terminal")"
    [ "$(tail -c 4 "$work/terminal" | od -An -c | tr -d ' ')" = '\r033[K' ] || fail "the progress line is not erased: $(cat -v "$work/terminal")"
    script -qec "'$export_bin' -q -t '$work/shown' '$work/many/book.ods' '$work/many/table.csv' >/dev/null" /dev/null > "$work/terminal"
    [ ! -s "$work/terminal" ] || fail "--quiet shows: $(cat -v "$work/terminal")"
fi
"$export_bin" -t "$work/shown" "$work/many/book.ods" "$work/many/table.csv" 2>"$work/progress.err" >/dev/null
[ ! -s "$work/progress.err" ] || fail "a progress line off a terminal: $(cat -v "$work/progress.err")"

# The generated address workbook reads back as its CSV twin, but for the date column.
"$export_bin" --stdout "$work/addresses.xlsx" > "$work/from_xlsx.tsv"
"$export_bin" --stdout "$work/addresses.csv" > "$work/from_csv.tsv"
[ "$(wc -l < "$work/from_xlsx.tsv")" -eq 10001 ] || fail "10,001 lines from XLSX"
[ "$(wc -l < "$work/from_csv.tsv")" -eq 10001 ] || fail "10,001 lines from CSV"
cmp <(cut -f1-8 "$work/from_xlsx.tsv") <(cut -f1-8 "$work/from_csv.tsv") || fail "columns 1-8 differ"
[ "$(sed -n 2p "$work/from_xlsx.tsv" | cut -f1)" = "K0000001" ] || fail "first key"
[ "$(sed -n 10001p "$work/from_xlsx.tsv" | cut -f1)" = "K0010000" ] || fail "last key"
sed -n '2,$p' "$work/from_xlsx.tsv" | cut -f10 | grep -qvE '^20[0-9]{2}-[0-9]{2}-[0-9]{2}T00:00:00\.000$' && fail "date column"
echo "kelvo-export checks passed"
