#!/usr/bin/env bash
# Builds a seed set of real workbooks for the fuzz targets in OUT (default build/fuzz/seeds):
#   archive/  XLSX, XLSM and ODS files: links to the project's fixtures, plus workbooks written by
#             libxlsxwriter and openpyxl, and those rewritten by LibreOffice and gnumeric's ssconvert
#             (several sheets, merged cells, defined names, comments, rich text, charts, tables,
#             styles, dates, formulas, and pivot tables written by LibreOffice);
#   csv/      links to the CSV and TSV fixtures, plus CSV and TSV files written by both programs.
# Nothing is checked in: the set is made again in a few minutes. scripts/fuzz.sh uses it when it
# is there. The writers are installed here, not by scripts/setup.sh: only this script needs them.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
out="$(realpath -m "${1:-build/fuzz/seeds}")"

packages=(libreoffice-calc-nogui gnumeric python3 python3-openpyxl libxlsxwriter-dev gcc pkg-config)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Run as root: apt-get install -y --no-install-recommends ${missing[*]}"
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

rm -rf "$out"
mkdir -p "$out/archive" "$out/csv"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/base" "$work/lo" "$work/gnumeric"

# The fixtures, linked rather than copied (some are large; libFuzzer cuts inputs beyond -max_len).
find tests/data data -path tests/data/fuzz/limits -prune -o -type f -print0 2>/dev/null |
    while IFS= read -r -d '' file; do
        case "${file,,}" in
            *.xlsx | *.xlsm | *.ods) kind=archive ;;
            *.csv | *.tsv) kind=csv ;;
            *) continue ;;
        esac
        ln -s "$root/$file" "$out/$kind/fixture_$(printf '%s' "$file" | tr '/ ' '__')"
    done

# libxlsxwriter: shared strings and, in constant-memory mode, inline strings.
cat >"$work/xlsxwriter_seeds.c" <<'EOF'
#include <stdio.h>
#include <xlsxwriter.h>

static void fill(lxw_workbook* wb, int rows, int tables) {
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    format_set_bg_color(bold, 0xFFFF00);
    format_set_pattern(bold, LXW_PATTERN_SOLID);
    lxw_format* money = workbook_add_format(wb);
    format_set_num_format(money, "#,##0.00 [$EUR]");
    format_set_font_color(money, LXW_COLOR_RED);
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "yyyy-mm-dd hh:mm");
    lxw_format* indexed = workbook_add_format(wb);
    format_set_num_format_index(indexed, 10);
    format_set_bg_color(indexed, LXW_COLOR_SILVER);
    format_set_pattern(indexed, LXW_PATTERN_GRAY_125);
    lxw_format* italic = workbook_add_format(wb);
    format_set_italic(italic);

    lxw_worksheet* data = workbook_add_worksheet(wb, "Data");
    const char* heads[] = {"Region", "Product", "Units", "Price", "When", "Share"};
    for (int c = 0; c < 6; ++c) worksheet_write_string(data, 0, c, heads[c], bold);
    const char* regions[] = {"North", "South", "East", "West"};
    const char* products[] = {"Pencil", "Paper  with  spaces", "Ink\ttab", "Caf\xc3\xa9 \xe2\x82\xac", "Line\nbreak"};
    for (int r = 1; r <= rows; ++r) {
        worksheet_write_string(data, r, 0, regions[r % 4], NULL);
        worksheet_write_string(data, r, 1, products[r % 5], NULL);
        worksheet_write_number(data, r, 2, r * 7 % 23, NULL);
        worksheet_write_number(data, r, 3, r * 1.25 - 3.5, money);
        lxw_datetime when = {2020 + r % 5, 1 + r % 12, 1 + r % 28, r % 24, r % 60, 0};
        worksheet_write_datetime(data, r, 4, &when, date);
        worksheet_write_number(data, r, 5, r / 100.0, indexed);
    }
    worksheet_write_formula(data, rows + 1, 2, "=SUM(C2:C11)", bold);
    worksheet_write_boolean(data, rows + 1, 3, 1, NULL);
    worksheet_write_url(data, rows + 2, 0, "https://example.org/a?b=1&c=2", NULL);
    worksheet_write_comment(data, 1, 1, "A comment with <markup> & \"quotes\"");
    worksheet_autofilter(data, 0, 0, rows, 5);
    worksheet_freeze_panes(data, 1, 0);

    lxw_worksheet* notes = workbook_add_worksheet(wb, "Notes & rich");
    worksheet_merge_range(notes, 0, 0, 1, 3, "Merged over A1:D2", bold);
    lxw_rich_string_tuple plain = {.format = NULL, .string = "plain "};
    lxw_rich_string_tuple strong = {.format = bold, .string = "bold "};
    lxw_rich_string_tuple slanted = {.format = italic, .string = "italic"};
    lxw_rich_string_tuple* rich[] = {&plain, &strong, &slanted, NULL};
    worksheet_write_rich_string(notes, 3, 0, rich, NULL);
    worksheet_write_string(notes, 4, 2, "   leading and trailing   ", NULL);
    worksheet_write_comment(notes, 4, 2, "second comment");

    lxw_worksheet* empty = workbook_add_worksheet(wb, "Empty");
    (void)empty;
    lxw_worksheet* table = workbook_add_worksheet(wb, "Table");
    for (int r = 1; r <= 5; ++r)
        for (int c = 0; c < 3; ++c) worksheet_write_number(table, r, c, r * c, NULL);
    if (tables) worksheet_add_table(table, 0, 0, 5, 2, NULL);

    lxw_chart* chart = workbook_add_chart(wb, LXW_CHART_COLUMN);
    chart_add_series(chart, "=Data!$A$2:$A$11", "=Data!$C$2:$C$11");
    chart_title_set_name(chart, "Units");
    worksheet_insert_chart(data, 2, 8, chart);
    lxw_chart* pie = workbook_add_chart(wb, LXW_CHART_PIE);
    chart_add_series(pie, NULL, "=Table!$B$2:$B$6");
    worksheet_insert_chart(table, 7, 0, pie);

    workbook_define_name(wb, "Units", "=Data!$C$2:$C$11");
    workbook_define_name(wb, "Notes & rich!Local", "='Notes & rich'!$A$4");
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    char path[4096];
    snprintf(path, sizeof path, "%s/xlsxwriter_shared.xlsx", argv[1]);
    lxw_workbook* wb = workbook_new(path);
    fill(wb, 10, 1);
    if (workbook_close(wb) != LXW_NO_ERROR) return 1;

    snprintf(path, sizeof path, "%s/xlsxwriter_inline.xlsx", argv[1]);
    lxw_workbook_options options = {.constant_memory = LXW_TRUE, .tmpdir = NULL};
    wb = workbook_new_opt(path, &options);
    fill(wb, 40, 0);  // no tables in this mode
    return workbook_close(wb) == LXW_NO_ERROR ? 0 : 1;
}
EOF
# shellcheck disable=SC2046
gcc -std=c11 -O1 -o "$work/xlsxwriter_seeds" "$work/xlsxwriter_seeds.c" $(pkg-config --cflags --libs xlsxwriter)
"$work/xlsxwriter_seeds" "$work/base"

# openpyxl: its own writer of styles, charts, comments, merged cells and defined names.
# The Debian interpreter, which python3-openpyxl is installed for (another python3 may come first).
/usr/bin/python3 - "$work/base" <<'EOF'
import datetime
import sys

from openpyxl import Workbook
from openpyxl.chart import BarChart, LineChart, Reference
from openpyxl.comments import Comment
from openpyxl.styles import Alignment, Font, PatternFill
from openpyxl.workbook.defined_name import DefinedName

out = sys.argv[1]
wb = Workbook()
data = wb.active
data.title = 'Sales'
data.append(['Region', 'Product', 'Units', 'Price', 'When', 'Ok'])
for r in range(1, 25):
    data.append([['North', 'South', 'East'][r % 3], f'Item {r}\u00a0\u2013 x', r * 3 % 17, r * 0.75,
                 datetime.datetime(2021, 1 + r % 12, 1 + r % 27, r % 24, 0), r % 2 == 0])
data['E2'].number_format = 'dd/mm/yyyy'
data['D2'].number_format = '0.0%'
data['A1'].font = Font(bold=True, color='FF0000FF')
data['A1'].fill = PatternFill('solid', fgColor='FFFFCC00')
data['B3'].fill = PatternFill('darkGrid', fgColor='FF00FF00', bgColor='FF123456')
data['B1'].alignment = Alignment(wrap_text=True)
data['C27'] = '=SUM(C2:C25)'
data['A2'].comment = Comment('Checked by the\nregional office', 'Auditor')
data.merge_cells('G1:H3')
data['G1'] = 'merged'
chart = BarChart()
chart.add_data(Reference(data, min_col=3, min_row=1, max_row=25), titles_from_data=True)
chart.set_categories(Reference(data, min_col=1, min_row=2, max_row=25))
data.add_chart(chart, 'J2')
line = LineChart()
line.add_data(Reference(data, min_col=4, min_row=1, max_row=25), titles_from_data=True)
data.add_chart(line, 'J20')

other = wb.create_sheet('Other sheet')
other['A1'] = '  spaced  '
other['B2'] = 1e300
other['C3'] = -0.0
other['D4'] = '=Sales!C2*2'
other['Z100'] = 'far'
other.merge_cells('A5:C5')
wb.create_sheet('Hidden').sheet_state = 'hidden'
wb.defined_names.append(DefinedName('TotalUnits', attr_text='Sales!$C$27'))
wb.defined_names.append(DefinedName('Regions', attr_text="Sales!$A$2:$A$25"))
wb.save(f'{out}/openpyxl.xlsx')

wb.save(f'{out}/openpyxl_macro.xlsm')
EOF

# A flat OpenDocument with a pivot table (a DataPilot), which LibreOffice writes to XLSX as a pivot
# cache and pivot table, and to ODS as it is.
cat >"$work/base/pivot.fods" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:body>
  <office:spreadsheet>
   <table:table table:name="Data">
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>Region</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>Product</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>Units</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>North</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>Pencil</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="4"><text:p>4</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>South</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>Paper</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="7"><text:p>7</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>North</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>Paper</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="2"><text:p>2</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>East</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>Pencil</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="9"><text:p>9</text:p></table:table-cell>
    </table:table-row>
   </table:table>
   <table:table table:name="Pivot">
    <table:table-row><table:table-cell/></table:table-row>
   </table:table>
   <table:data-pilot-tables>
    <table:data-pilot-table table:name="Units by region" table:target-range-address="Pivot.A1:C8"
        table:buttons="Pivot.A1">
     <table:source-cell-range table:cell-range-address="Data.A1:Data.C5"/>
     <table:data-pilot-field table:source-field-name="Region" table:orientation="row"/>
     <table:data-pilot-field table:source-field-name="Product" table:orientation="column"/>
     <table:data-pilot-field table:source-field-name="Units" table:orientation="data" table:function="sum"/>
    </table:data-pilot-table>
   </table:data-pilot-tables>
  </office:spreadsheet>
 </office:body>
</office:document>
EOF

# LibreOffice rewrites every base workbook as XLSX and ODS (its own writer of each part), and
# writes CSV of the first sheets. A profile of its own keeps it off the user's.
soffice_convert() {
    local format="$1" into="$2"
    shift 2
    timeout 600 soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
        --convert-to "$format" --outdir "$into" "$@" >"$work/soffice.log" 2>&1 ||
        { echo "soffice --convert-to $format failed:"; cat "$work/soffice.log"; }
}
soffice_convert xlsx "$work/lo" "$work"/base/*.xlsx "$work"/base/*.fods
soffice_convert ods "$work/lo" "$work"/base/*.xlsx "$work"/base/*.fods
soffice_convert csv "$work/lo" "$work"/base/*.xlsx
for file in "$work"/lo/*; do
    name="$(basename "$file")"
    case "$name" in
        *.csv) cp "$file" "$out/csv/libreoffice_$name" ;;
        *) cp "$file" "$out/archive/libreoffice_$name" ;;
    esac
done

# gnumeric rewrites them too, and writes TSV and CSV.
for file in "$work"/base/*.xlsx "$work"/lo/*.ods; do
    stem="$(basename "${file%.*}")_from_$(basename "${file##*.}")"
    ssconvert --export-type=Gnumeric_Excel:xlsx2 "$file" "$out/archive/gnumeric_$stem.xlsx" >/dev/null 2>&1 ||
        echo "ssconvert to xlsx failed on $file"
    ssconvert --export-type=Gnumeric_OpenCalc:odf "$file" "$out/archive/gnumeric_$stem.ods" >/dev/null 2>&1 ||
        echo "ssconvert to ods failed on $file"
    ssconvert --export-type=Gnumeric_stf:stf_csv "$file" "$out/csv/gnumeric_$stem.csv" >/dev/null 2>&1 || true
    ssconvert --export-type=Gnumeric_stf:stf_assistant -O 'separator="	" quoting-mode=auto' "$file" \
        "$out/csv/gnumeric_$stem.tsv" >/dev/null 2>&1 || true
done
cp "$work"/base/*.xlsx "$work"/base/*.xlsm "$out/archive/"

for kind in archive csv; do
    echo "$kind: $(find "$out/$kind" -type f | wc -l) written, $(find "$out/$kind" -type l | wc -l) fixtures linked"
done
echo "seeds in $out"
