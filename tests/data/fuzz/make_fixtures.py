#!/usr/bin/env python3
"""Writes the regression inputs for hostile packages, which are easier to describe than to minimise
by hand. Those in archive/ also seed the archive fuzz target; those in limits/ are beyond its
input length. Run from anywhere; the files land beside this script."""
import os
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ODS_NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"')
RELS = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'


def write(name, entries):
    os.makedirs(os.path.dirname(os.path.join(HERE, name)), exist_ok=True)
    with zipfile.ZipFile(os.path.join(HERE, name), 'w', zipfile.ZIP_DEFLATED) as z:
        for entry, text in entries:
            info = zipfile.ZipInfo(entry, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_STORED if entry == 'mimetype' else zipfile.ZIP_DEFLATED
            z.writestr(info, text)


# One row of 16384 equal values, repeated to the last sheet row: 17 billion cells from 400 bytes.
write('archive/repeated_wide_row.ods', [
    ('mimetype', 'application/vnd.oasis.opendocument.spreadsheet'),
    ('content.xml', f'<office:document-content {ODS_NS}><office:body><office:spreadsheet>'
                    '<table:table table:name="T"><table:table-row table:number-rows-repeated="1048576">'
                    '<table:table-cell table:number-columns-repeated="16384" office:value-type="float" '
                    'office:value="1"/></table:table-row></table:table>'
                    '</office:spreadsheet></office:body></office:document-content>'),
])

# 5000 rows with one value each in the last column: every row is padded to 16384 cells while it
# is read, long before the table is normalised.
rows = ''.join(f'<row r="{r}"><c r="XFD{r}"><v>1</v></c></row>' for r in range(1, 5001))
write('archive/far_column_rows.xlsx', [
    ('xl/workbook.xml', f'<workbook xmlns:r="{RELS}"><sheets><sheet name="S" r:id="rId1"/></sheets></workbook>'),
    ('xl/_rels/workbook.xml.rels', f'<Relationships><Relationship Id="rId1" Type="{RELS}/worksheet" '
                                   'Target="worksheets/sheet1.xml"/></Relationships>'),
    ('xl/worksheets/sheet1.xml', f'<worksheet><sheetData>{rows}</sheetData></worksheet>'),
])

# One shared string of 10 MiB that 1000 cells name: every cell gets its own copy, 10 GiB in all.
write('archive/shared_string_copies.xlsx', [
    ('xl/workbook.xml', f'<workbook xmlns:r="{RELS}"><sheets><sheet name="S" r:id="rId1"/></sheets></workbook>'),
    ('xl/_rels/workbook.xml.rels', f'<Relationships><Relationship Id="rId1" Type="{RELS}/worksheet" '
                                   f'Target="worksheets/sheet1.xml"/><Relationship Id="rId2" '
                                   f'Type="{RELS}/sharedStrings" Target="sharedStrings.xml"/></Relationships>'),
    ('xl/sharedStrings.xml', '<sst><si><t>' + 'x' * (10 << 20) + '</t></si></sst>'),
    ('xl/worksheets/sheet1.xml', '<worksheet><sheetData>' + ''.join(
        f'<row r="{r}"><c r="A{r}" t="s"><v>0</v></c></row>' for r in range(1, 1001)) + '</sheetData></worksheet>'),
])

# A text of 1 MiB in a cell repeated across all 16384 columns: 16 GiB of copies.
write('archive/repeated_long_text.ods', [
    ('mimetype', 'application/vnd.oasis.opendocument.spreadsheet'),
    ('content.xml', f'<office:document-content {ODS_NS}><office:body><office:spreadsheet>'
                    '<table:table table:name="T"><table:table-row>'
                    '<table:table-cell table:number-columns-repeated="16384"><text:p>' + 'x' * (1 << 20) +
                    '</text:p></table:table-cell></table:table-row></table:table>'
                    '</office:spreadsheet></office:body></office:document-content>'),
])

# 4000 space marks of a million spaces each in one cell: a 4 GB text from 50 KB of XML.
write('archive/space_marks.ods', [
    ('mimetype', 'application/vnd.oasis.opendocument.spreadsheet'),
    ('content.xml', f'<office:document-content {ODS_NS}><office:body><office:spreadsheet>'
                    '<table:table table:name="T"><table:table-row><table:table-cell><text:p>' +
                    '<text:s text:c="1000000"/>' * 4000 +
                    '</text:p></table:table-cell></table:table-row></table:table>'
                    '</office:spreadsheet></office:body></office:document-content>'),
])

# 300 sheets that all name one worksheet part of 1000 x 1000 cells: each within the cell budget of
# a table, together 300 million cells from 30 KB.
write('archive/many_sheets_one_part.xlsx', [
    ('xl/workbook.xml', f'<workbook xmlns:r="{RELS}"><sheets>' +
     ''.join(f'<sheet name="S{i}" r:id="rId1"/>' for i in range(300)) + '</sheets></workbook>'),
    ('xl/_rels/workbook.xml.rels', f'<Relationships><Relationship Id="rId1" Type="{RELS}/worksheet" '
                                   'Target="worksheets/sheet1.xml"/></Relationships>'),
    ('xl/worksheets/sheet1.xml', '<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c></row>'
                                 '<row r="1000"><c r="ALL1000"><v>2</v></c></row></sheetData></worksheet>'),
])

def cut_entry(name, entry, count):
    """Drops the last `count` bytes of a deflated entry's stream, its sizes and CRC left as they were."""
    path = os.path.join(HERE, name)
    data = bytearray(open(path, 'rb').read())
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(entry)
    local = info.header_offset
    central = data.index(b'PK\x01\x02')
    while data[central + 46:central + 46 + len(entry)] != entry.encode():
        central = data.index(b'PK\x01\x02', central + 4)
    size = (info.compress_size - count).to_bytes(4, 'little')
    data[local + 18:local + 22] = size
    data[central + 20:central + 24] = size
    open(path, 'wb').write(data)


# A worksheet whose deflated stream lacks its last byte: all of the declared bytes come out, but the
# stream never ends. Read whole, libdeflate takes the missing bits for zeros and runs past the
# declared size; streamed, zlib runs out of input. Both readings must tell the same.
rows = ''.join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c></row>' for r in range(1, 41))
write('archive/cut_deflate_stream.xlsx', [
    ('xl/workbook.xml', f'<workbook xmlns:r="{RELS}"><sheets><sheet name="S" r:id="rId1"/></sheets></workbook>'),
    ('xl/_rels/workbook.xml.rels', f'<Relationships><Relationship Id="rId1" Type="{RELS}/worksheet" '
                                   'Target="worksheets/sheet1.xml"/></Relationships>'),
    ('xl/worksheets/sheet1.xml', f'<worksheet><sheetData>{rows}</sheetData></worksheet>'),
])
cut_entry('archive/cut_deflate_stream.xlsx', 'xl/worksheets/sheet1.xml', 1)

# 64 Mi empty elements: a quarter of a megabyte that parses into a tree of 4 GiB.
write('limits/tree_bomb.xlsx', [
    ('xl/workbook.xml', f'<workbook xmlns:r="{RELS}"><sheets><sheet name="S" r:id="rId1"/></sheets></workbook>'),
    ('xl/_rels/workbook.xml.rels', f'<Relationships><Relationship Id="rId1" Type="{RELS}/worksheet" '
                                   'Target="worksheets/sheet1.xml"/></Relationships>'),
    ('xl/worksheets/sheet1.xml', '<worksheet><sheetData>' + '<a/>' * (64 << 20) + '</sheetData></worksheet>'),
])
