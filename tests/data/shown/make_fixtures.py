"""Writes shown.xlsx (and shown_1904.xlsx): one value a row under one number format, the code as
written (or a built-in format's id) in column A and the value in column B, for the tests of the
values as shown. Needs xlsxwriter (python3-xlsxwriter)."""
import datetime
import sys

import xlsxwriter

# (code, value); None as the code is General. Rows in this order, from row 1.
CASES = [
    ("0%", 0.5),
    ("000000", 123),
    ("dd-mm-yyyy", datetime.datetime(2023, 3, 15)),
    (None, "=1.1+0.1"),
    ("0.0", 42),
    ("#,##0.00", 1234.567),
    ('"$"#,##0.00_);[Red]\\("$"#,##0.00\\)', -1234.5),
    ("# ?/?", 0.75),
    ("0.00E+00", 12345.678),
    ("yyyy-mm-dd hh:mm", 45000.75),
    ("[h]:mm:ss", 1.5),
    ('"pre "@', "abc"),
    (None, True),
    (None, "=1/0"),
    ('0.0"', 3.14159),  # a quote left open: the code cannot be read, the cell shows as General
    (None, 1e20),
    (None, 0.000001234),
    ('0;-0;"zero"', 0),
    ("0;(0)", -5),
    ('[>=1000]#,##0,"K";0', 1234),
    ("h:mm AM/PM", 0.5),
    (14, datetime.datetime(2023, 3, 15)),  # a built-in format by its id: no code in the file
    ("[$€-413] #,##0.00", 1234.5),
    ("@", 12),
    ("0.00", "=\"text\"&\"\""),  # a formula whose result is text, under a number format
    ('#,##0;-#,##0;0;"[["@"]]"', "=\"x\"&\"y\""),  # a formula's text through the text section
    ("General", 1234567.891),
]


def main(path, path1904):
    book = xlsxwriter.Workbook(path)
    sheet = book.add_worksheet("Formats")
    formats = {}
    for row, (code, value) in enumerate(CASES):
        sheet.write_string(row, 0, "General" if code is None else str(code))
        if code is None:
            cell_format = None
        else:
            if code not in formats:
                formats[code] = book.add_format({"num_format": code})
            cell_format = formats[code]
        if isinstance(value, str) and value.startswith("="):
            results = {"=1.1+0.1": 1.2000000000000002, "=1/0": "#DIV/0!", '="text"&""': "text", '="x"&"y"': "xy"}
            sheet.write_formula(row, 1, value, cell_format, results[value])
        elif isinstance(value, datetime.datetime):
            sheet.write_datetime(row, 1, value, cell_format)
        elif isinstance(value, bool):
            sheet.write_boolean(row, 1, value, cell_format)
        elif isinstance(value, str):
            sheet.write_string(row, 1, value, cell_format)
        else:
            sheet.write_number(row, 1, value, cell_format)
    book.close()

    book = xlsxwriter.Workbook(path1904, {"date_1904": True})
    sheet = book.add_worksheet("Dates")
    sheet.write_datetime(0, 0, datetime.datetime(2023, 3, 15, 6, 30), book.add_format({"num_format": "d-mmm-yyyy h:mm"}))
    sheet.write_number(1, 0, 0, book.add_format({"num_format": "yyyy-mm-dd"}))
    book.close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
