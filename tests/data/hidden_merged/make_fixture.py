#!/usr/bin/env python3
"""Writes hidden_merged.xlsx (openpyxl, Debian's python3-openpyxl): a sheet with a hidden column, a
hidden row, a row hidden by a filter and two merged ranges, then a hidden and a very hidden sheet.
Run by make_fixtures.sh, which converts it to .xls and .ods."""
import datetime
import sys

from openpyxl import Workbook
from openpyxl.styles import PatternFill

book = Workbook()
book.properties.creator = "Decoder fixture"
book.properties.created = book.properties.modified = datetime.datetime(2023, 3, 15)
data = book.active
data.title = "Data"
rows = [
    ["id", "name", "secret", "note"],
    [1, "Ann", "x1", "m"],     # D2:D3 merged
    [2, "Bob", "x2", None],
    [3, "Cid", "x3", "n"],     # hidden by hand
    [4, "Dan", "x4", "o"],     # hidden by the filter
    [5, "Eve", "x5", "p"],
    ["total", None, "x6", None],  # A7:B8 merged, with a fill
]
for row in rows:
    data.append(row)
data.merge_cells("D2:D3")
data.merge_cells("A7:B8")
data["A7"].fill = PatternFill("solid", fgColor="FFFF00")
data.column_dimensions["C"].hidden = True
data.row_dimensions[4].hidden = True
data.auto_filter.ref = "A1:D6"
data.auto_filter.add_filter_column(0, ["1", "2", "3", "5"])
data.row_dimensions[5].hidden = True

hidden = book.create_sheet("Hidden")
hidden["A1"] = "h"
hidden.sheet_state = "hidden"
very = book.create_sheet("VeryHidden")
very["A1"] = "v"
very.sheet_state = "veryHidden"
last = book.create_sheet("Last")
last["A1"] = "shown"

book.save(sys.argv[1] if len(sys.argv) > 1 else "hidden_merged.xlsx")
