#!/bin/sh
# Writes the fixtures of the values as shown next to this script: shown.xlsx and shown_1904.xlsx by
# xlsxwriter (make_fixtures.py), and shown.xlsx saved again by LibreOffice as shown.xls (BIFF8) and
# shown.ods, whose cells carry the texts LibreOffice shows. Also writes shown.libreoffice.csv, what
# LibreOffice's own CSV export makes of shown.xlsx, for comparison by hand (see the test's notes).
# Needs /usr/bin/python3 with python3-xlsxwriter and soffice; rerun only to change the fixtures.
set -eu
cd "$(dirname "$0")"
here=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 make_fixtures.py "$here/shown.xlsx" "$here/shown_1904.xlsx"
office() {  # format, sources...
    format=$1
    shift
    soffice -env:UserInstallation="file://$work/profile" --headless --convert-to "$format" --outdir "$work" "$@" \
        >/dev/null 2>&1
}
office xls "$here/shown.xlsx"
office ods "$here/shown.xlsx"
# Comma-separated, quoted, UTF-8 (76), from the first line, with the cells as shown (the ninth token).
office 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true' "$here/shown.xlsx"
cp "$work/shown.xls" "$work/shown.ods" "$here/"
cp "$work/shown.csv" "$here/shown.libreoffice.csv"
