#!/bin/sh
# Writes the binary workbook fixtures next to this script and their .xlsx twins:
# - *_writer.xlsb from make_fixtures.cpp, through the tests' record writer (tests/support/xlsb_builder);
# - *_excel.xlsb (written by Excel) and *_other.xlsb are copied in by hand (SOURCES.md says from where);
# - each <name>.xlsb gets <name>.xlsx, the same workbook saved by LibreOffice, for the twin test.
# Needs g++, libzip and soffice (libreoffice-calc-nogui); rerun only to change the fixtures, and
# review the twin test's notes.
set -eu
cd "$(dirname "$0")"
here=$(pwd)
root=$(cd ../../.. && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

g++ -std=c++20 -O1 -I"$root" -o "$work/make_fixtures" "$here/make_fixtures.cpp" \
    "$root/tests/support/xlsb_builder.cpp" "$root/tests/support/zip_builder.cpp" -lzip
"$work/make_fixtures" "$here"

mkdir "$work/xlsx"
for file in "$here"/*_writer.xlsb "$here"/*_excel.xlsb "$here"/*_other.xlsb; do
    case "$file" in *encrypted*) continue ;; esac
    soffice -env:UserInstallation="file://$work/profile" --headless --convert-to xlsx --outdir "$work/xlsx" "$file" \
        >/dev/null 2>&1
    name=$(basename "$file" .xlsb)
    cp "$work/xlsx/$name.xlsx" "$here/$name.xlsx"
done
