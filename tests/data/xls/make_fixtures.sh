#!/bin/sh
# Writes the binary workbook fixtures next to this script from workbooks the other tests read: each
# source saved by LibreOffice as BIFF8 .xls and as .xlsx (*_libreoffice.xls/.xlsx), by gnumeric's
# ssconvert the same way (*_gnumeric.xls/.xlsx), and by ssconvert as Excel 95 (BIFF5, *_biff5.xls, whose
# twin is the gnumeric .xlsx; LibreOffice no longer writes BIFF5).
# Each .xls thus has an .xlsx twin from the same program, and the twin test compares their exports.
# Needs soffice and ssconvert; rerun only to change the fixtures, and review the twin test's notes.
set -eu
cd "$(dirname "$0")"
here=$(pwd)
data=$(cd .. && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$data/xlsx/cells.xlsx" "$data/xlsx/dates.xlsx" "$data/xlsx/sheets.xlsx" "$data/ods/layout.ods" "$work/"
sources="cells.xlsx dates.xlsx sheets.xlsx layout.ods"

office() {  # format, output folder, sources...
    format=$1
    out=$2
    shift 2
    soffice -env:UserInstallation="file://$work/profile" --headless --convert-to "$format" --outdir "$out" "$@" \
        >/dev/null 2>&1
}

mkdir "$work/xls" "$work/xlsx"
(cd "$work" && office xls xls $sources && office xlsx xlsx $sources)
for source in $sources; do
    name=${source%.*}
    cp "$work/xls/$name.xls" "$here/${name}_libreoffice.xls"
    cp "$work/xlsx/$name.xlsx" "$here/${name}_libreoffice.xlsx"
    ssconvert "$work/$source" "$here/${name}_gnumeric.xls" >/dev/null 2>&1
    ssconvert "$work/$source" "$here/${name}_gnumeric.xlsx" >/dev/null 2>&1
done
for source in cells.xlsx dates.xlsx layout.ods; do
    ssconvert --export-type=Gnumeric_Excel:excel_biff7 "$work/$source" "$here/${source%.*}_biff5.xls" >/dev/null 2>&1
done
