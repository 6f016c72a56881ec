#!/usr/bin/env python3
"""Writes formats_openpyxl.xlsx with openpyxl (Debian's python3-openpyxl): fills by theme colour
with and without tint, by indexed colour (the system colours 64 and 65 among them), automatic and
gradient fills, and dates and times under custom codes. Run by make_fixtures.sh."""
import datetime
import sys

from openpyxl import Workbook
from openpyxl.styles import Color, GradientFill, PatternFill

book = Workbook()
book.properties.creator = "Decoder fixture"
book.properties.created = book.properties.modified = datetime.datetime(2023, 3, 15)
fills = book.active
fills.title = "Fills"

cells = [
    # Row 1: solid fills; openpyxl writes the colour as fgColor, "FFFF00" as rgb "00FFFF00".
    [PatternFill("solid", fgColor="FFFF00"),
     PatternFill("solid", fgColor=Color(theme=4, tint=0.7999816888943144)),
     PatternFill("solid", fgColor=Color(theme=0, tint=-0.1499984740745262)),
     PatternFill("solid", fgColor=Color(theme=3))],
    # Row 2: indexed colours and automatic ones.
    [PatternFill("solid", fgColor=Color(indexed=22)),
     PatternFill("solid", fgColor=Color(indexed=64)),
     PatternFill("darkGrid", fgColor=Color(indexed=10), bgColor=Color(indexed=65)),
     PatternFill("solid", fgColor=Color(auto=True))],
    # Row 3: patterns with a theme background, a gradient, no fill.
    [PatternFill("lightGrid", fgColor="FF0000FF", bgColor=Color(theme=5, tint=-0.249977111117893)),
     GradientFill(stop=("FF00B050", "FF7030A0")),
     PatternFill("gray125"),
     None],
]
for r, row in enumerate(cells, start=1):
    for c, fill in enumerate(row, start=1):
        cell = fills.cell(row=r, column=c, value="r%dc%d" % (r, c))
        if fill is not None:
            cell.fill = fill

codes = book.create_sheet("Codes")
summer = datetime.datetime(2023, 7, 16, 18, 30, 15)
for c, code in enumerate(["yyyy-mm-dd", "d-mmm-yy", "m/d/yyyy", "[$-413]d mmmm yyyy", "DD-MM-YY",
                          "yyyy-mm-dd hh:mm"], start=1):
    codes.cell(row=1, column=c, value=summer).number_format = code
for c, code in enumerate(["h:mm", "hh:mm AM/PM", "mm:ss", "[h]:mm:ss", "0.00", "0%"], start=1):
    codes.cell(row=2, column=c, value=1.5625).number_format = code
codes.cell(row=3, column=1, value=summer)  # openpyxl's own code for a date-time, "yyyy-mm-dd h:mm:ss"

book.save(sys.argv[1] if len(sys.argv) > 1 else "formats_openpyxl.xlsx")
