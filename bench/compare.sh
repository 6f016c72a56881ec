#!/usr/bin/env bash
# Times kelvo-export against the tools users would pick instead, on the generated address files, and
# on the address file of 65,536 rows (the most a binary .xls sheet holds) saved as .xls by LibreOffice.
# Runs alternate between the tools; prints median wall time, peak memory and each peer's ratio to
# ours. Peers that are not installed are skipped with a note.
#
#   bench/compare.sh [ROWS] [RUNS]      (defaults: 1000000 rows, 3 runs; a peer gets 300 s a run)
set -uo pipefail
cd "$(dirname "$0")/.."
rows=${1:-1000000}
runs=${2:-3}
limit=${KELVO_COMPARE_TIMEOUT:-300}
build=build/release
data=$build/bench-data
cmake --preset release >/dev/null
cmake --build --preset release --target kelvo-export inflate_entries bench_data >/dev/null || exit 1
xlsx=$data/addresses_$rows.xlsx
csv=$data/addresses_$rows.csv
ods=$data/addresses_$rows.ods
[ -f "$xlsx" ] || { echo "no $xlsx: ROWS must be 10000, 65535, 100000 or 1000000"; exit 1; }
# The .xls has the same size whatever ROWS says: its header and 65,535 rows fill the format's sheet.
xls=$data/addresses_65535.xls
if [ ! -f "$xls" ] && command -v soffice >/dev/null; then
  echo "making $xls with LibreOffice (once)..."
  timeout 3600 soffice --headless --convert-to xls --outdir "$data" "$data/addresses_65535.xlsx" >/dev/null 2>&1
fi
if [ ! -f "$ods" ] && command -v soffice >/dev/null; then
  echo "making $ods with LibreOffice (once)..."
  timeout 3600 soffice --headless --convert-to ods --outdir "$data" "$xlsx" >/dev/null 2>&1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python=/usr/bin/python3

declare -a names=() commands=()
add() { names+=("$1"); commands+=("$2"); }
have() { command -v "$1" >/dev/null 2>&1; }

ours=$build/bin/kelvo-export
add "inflate worksheet+strings (floor)" "$build/bin/inflate_entries '$xlsx' xl/worksheets/sheet1.xml xl/sharedStrings.xml"
add "kelvo-export xlsx" "$ours --stdout '$xlsx' > $work/ours_xlsx.tsv"
if have xlsx2csv; then add "xlsx2csv xlsx" "xlsx2csv -d tab '$xlsx' > $work/xlsx2csv.tsv"; else echo "skipped: xlsx2csv (apt-get install xlsx2csv)"; fi
if have ssconvert; then add "ssconvert xlsx" "ssconvert -T Gnumeric_stf:stf_csv '$xlsx' $work/ssconvert.csv"; else echo "skipped: gnumeric's ssconvert"; fi
if have soffice; then add "libreoffice xlsx" "soffice --headless --convert-to csv --outdir $work/lo '$xlsx'"; else echo "skipped: LibreOffice"; fi
if $python -c 'import openpyxl' 2>/dev/null; then
  add "openpyxl read-only xlsx" "$python -c \"import openpyxl,sys
wb=openpyxl.load_workbook(sys.argv[1],read_only=True)
out=open(sys.argv[2],'w')
for r in wb.worksheets[0].iter_rows(values_only=True): out.write('\\t'.join('' if v is None else str(v) for v in r)+'\\n')\" '$xlsx' $work/openpyxl.tsv"
else echo "skipped: openpyxl (apt-get install python3-openpyxl)"; fi
if [ -f "$ods" ]; then
  add "inflate content.xml (floor)" "$build/bin/inflate_entries '$ods' content.xml"
  add "kelvo-export ods" "$ours --stdout '$ods' > $work/ours_ods.tsv"
fi
if [ -f "$xls" ]; then
  add "kelvo-export xls" "$ours --stdout '$xls' > $work/ours_xls.tsv"
  if have ssconvert; then add "ssconvert xls" "ssconvert -T Gnumeric_stf:stf_csv '$xls' $work/ssconvert_xls.csv"; fi
  if have soffice; then add "libreoffice xls" "soffice --headless --convert-to csv --outdir $work/lo_xls '$xls'"; fi
  if $python -c 'import xlrd' 2>/dev/null; then
    add "xlrd xls" "$python -c \"import xlrd,sys
sheet=xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
out=open(sys.argv[2],'w')
for r in range(sheet.nrows): out.write('\\t'.join(str(v) for v in sheet.row_values(r))+'\\n')\" '$xls' $work/xlrd.tsv"
  else echo "skipped: xlrd (apt-get install python3-xlrd)"; fi
else echo "skipped: the .xls (needs LibreOffice to make it)"; fi
add "kelvo-export csv" "$ours --stdout '$csv' > $work/ours_csv.tsv"
add "python csv module" "$python -c \"import csv,sys
w=csv.writer(open(sys.argv[2],'w'),delimiter='\\t')
for r in csv.reader(open(sys.argv[1],newline='')): w.writerow(r)\" '$csv' $work/python.tsv"

declare -A walls=() peaks=()
for ((run = 1; run <= runs; run++)); do
  for i in "${!names[@]}"; do
    # time's own report goes to a file: the command's output and errors are thrown away.
    /usr/bin/time -f '%e %M' -o "$work/time.txt" timeout "$limit" bash -c "${commands[$i]}" >/dev/null 2>&1
    stats=$(tail -n 1 "$work/time.txt")
    walls[$i]+="${stats%% *} "
    peaks[$i]+="${stats##* } "
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
echo
echo "rows: $rows, runs: $runs, machine: $(nproc) cores, $(free -g | awk '/Mem:/ {print $2}') GiB, commit $(git rev-parse --short HEAD)"
printf '%-36s %10s %10s %14s\n' tool "wall s" "peak MB" "ratio to ours"
for i in "${!names[@]}"; do
  wall=$(echo "${walls[$i]}" | median)
  peak=$(echo "${peaks[$i]}" | median)
  case "${names[$i]}" in
    *xlsx*|*worksheet*) base=1 ;; *ods*|*content*) base=ods ;; *xls*) base=xls ;; *) base=csv ;;
  esac
  ref=""
  for j in "${!names[@]}"; do
    case "$base:${names[$j]}" in
      1:"kelvo-export xlsx"|ods:"kelvo-export ods"|xls:"kelvo-export xls"|csv:"kelvo-export csv") ref=$(echo "${walls[$j]}" | median) ;;
    esac
  done
  ratio=$(awk -v a="$wall" -v b="$ref" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
  # A peer stopped at the time limit took at least that long.
  if awk -v a="$wall" -v l="$limit" 'BEGIN { exit !(a >= l - 1) }'; then wall=">$limit"; ratio=">$ratio"; fi
  printf '%-36s %10s %10.0f %14s\n' "${names[$i]}" "$wall" "$(awk -v k="$peak" 'BEGIN {print k / 1024}')" "$ratio"
done

for out in ours_xlsx ours_csv ours_ods ours_xls; do
  [ -f "$work/$out.tsv" ] || continue
  expected=$((rows + 1))
  [ "$out" = ours_xls ] && expected=65536
  lines=$(wc -l < "$work/$out.tsv")
  if [ "$lines" -eq "$expected" ]; then echo "$out: $lines lines, as expected"; else echo "$out: $lines lines, expected $expected"; fi
done
