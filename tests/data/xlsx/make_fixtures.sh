#!/bin/sh
# Rebuilds the XLSX fixtures next to this script: libxlsxwriter writes cells, dates, sheets and
# formats.xlsx; LibreOffice, when installed, opens each and saves it again in its own way as
# *_libreoffice.xlsx, and so does gnumeric's ssconvert as *_gnumeric.xlsx (inline strings, a bgColor in
# every solid fill). openpyxl (python3-openpyxl), when installed, writes formats_openpyxl.xlsx with
# theme, indexed and gradient fills, and dates_1904_openpyxl.xlsx in the 1904 date system.
# The *.expected.tsv files are written by hand and are not touched here.
set -eu
cd "$(dirname "$0")"
here=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck disable=SC2046 # pkg-config prints several words on purpose
cc -std=c11 -Wall -Wextra -o "$work/make_fixtures" make_fixtures.c $(pkg-config --cflags --libs xlsxwriter)
(cd "$work" && ./make_fixtures)
for name in cells dates sheets formats clashing_names; do
    cp "$work/$name.xlsx" "$here/$name.xlsx"
done

if command -v soffice >/dev/null 2>&1; then
    mkdir "$work/libreoffice"
    soffice -env:UserInstallation="file://$work/profile" --headless --convert-to xlsx \
        --outdir "$work/libreoffice" "$work/cells.xlsx" "$work/dates.xlsx" "$work/sheets.xlsx" "$work/formats.xlsx"
    for name in cells dates sheets formats; do
        cp "$work/libreoffice/$name.xlsx" "$here/${name}_libreoffice.xlsx"
    done
else
    echo "soffice not found: the *_libreoffice.xlsx fixtures are left as they are" >&2
fi

if command -v ssconvert >/dev/null 2>&1; then
    for name in cells dates sheets formats; do
        ssconvert -T Gnumeric_Excel:xlsx2 "$work/$name.xlsx" "$here/${name}_gnumeric.xlsx" 2>/dev/null
    done
else
    echo "ssconvert not found: the *_gnumeric.xlsx fixtures are left as they are" >&2
fi

# The Debian interpreter, which python3-openpyxl is installed for (another python3 may come first).
if /usr/bin/python3 -c 'import openpyxl' 2>/dev/null; then
    /usr/bin/python3 make_fixtures.py "$here/formats_openpyxl.xlsx"
    # The 1904 date system (workbookPr date1904="1"), as Excel for the Mac writes it.
    /usr/bin/python3 - "$here/dates_1904_openpyxl.xlsx" <<'PY'
import datetime
import sys

import openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904

book = openpyxl.Workbook()
book.epoch = CALENDAR_MAC_1904
sheet = book.active
sheet.title = "Dates"
rows = [
    (datetime.datetime(2023, 3, 15), "mm-dd-yy"),  # built-in format 14
    (datetime.datetime(1904, 1, 1, 6, 0), "mm-dd-yy"),
    (datetime.datetime(2020, 1, 1, 14, 30), "h:mm"),  # built-in format 20
    (42, "General"),
]
for number, (value, code) in enumerate(rows, start=1):
    sheet.cell(row=number, column=1, value=value).number_format = code
book.save(sys.argv[1])
PY
else
    echo "openpyxl not found: formats_openpyxl.xlsx and dates_1904_openpyxl.xlsx are left as they are" >&2
fi
