#!/bin/sh
# Writes the hidden-parts and merged-range fixtures next to this script: hidden_merged.xlsx with
# openpyxl, then LibreOffice's .xls and .ods of it. Needs /usr/bin/python3 with openpyxl and soffice;
# rerun only to change the fixtures.
set -eu
cd "$(dirname "$0")"
here=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 make_fixture.py "$here/hidden_merged.xlsx"
for format in xls ods; do
    soffice -env:UserInstallation="file://$work/profile" --headless --convert-to "$format" --outdir "$here" \
        "$here/hidden_merged.xlsx" >/dev/null 2>&1
done
