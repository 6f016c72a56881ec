// Writes small seed inputs for the fuzz targets into <directory>/{archive,csv,sheet,xls,format}: packages
// that use each feature the decoders read, so that the fuzzer starts beyond the package frame.
// The test fixtures under tests/data are added by scripts/fuzz.sh beside these.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/xls_builder.h"
#include "tests/support/xlsb_builder.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

// An XML declaration is valid only at the very start of a part, so this is joined on in front of
// the content. It is a std::string rather than a literal so that + works between it and the raw
// strings, which the compiler has already merged into one literal by then.
const std::string kXmlDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                                    "\n";

// The three arguments are bare XML without a declaration, which is added here. They share one
// type, so a swapped pair would still compile: the order is sheet, shared strings, styles. The s
// and t="s" numbers in sheetXml are positions in the other two, so the texts have to be changed
// together.
std::string xlsxWorkbook(const std::string& sheetXml, const std::string& sharedStrings, const std::string& styles) {
    // Entries are stored rather than deflated, which keeps the XML readable to raw byte mutations.
    // The two sheet targets take different forms, "worksheets/sheet1.xml" relative to xl/ and
    // "/xl/worksheets/sheet2.xml" from the package root, and both have to lead to the same folder.
    // The second sheet starts at B2 and declares no namespace, so its first row and column are
    // empty.
    return kelvo::test::makeZip(
        {
            {"[Content_Types].xml",
             kXmlDeclaration + R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                               R"(<Default Extension="xml" ContentType="application/xml"/></Types>)"},
            {"xl/workbook.xml",
             kXmlDeclaration +
                 R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                 R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
                 R"(<sheet name="Sheet1" sheetId="1" r:id="rId1"/><sheet name=" Two " sheetId="2" r:id="rId2"/>)"
                 R"(</sheets></workbook>)"},
            {"xl/_rels/workbook.xml.rels",
             kXmlDeclaration +
                 R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                 R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
                 R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/sheet2.xml"/>)"
                 R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
                 R"(<Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
                 R"(</Relationships>)"},
            {"xl/styles.xml", kXmlDeclaration + styles},
            {"xl/sharedStrings.xml", kXmlDeclaration + sharedStrings},
            {"xl/worksheets/sheet1.xml", kXmlDeclaration + sheetXml},
            {"xl/worksheets/sheet2.xml",
             kXmlDeclaration +
                 R"(<worksheet><sheetData><row r="2"><c r="B2" t="str"><v>x</v></c></row></sheetData></worksheet>)"},
        },
        /*deflate=*/false);
}

// A cell's s attribute counts the xf elements of cellXfs from 0, not those of cellStyleXfs. Thus
// s="1" is format 14 with fill 2, the yellow one, and s="2" is the custom dd/mm/yyyy with fill 3.
// Some fillId values are odd on purpose: " 1 " has spaces, "true" is no number, and 70 lies beyond
// the four fills. Fill 2 also names colour index 10 while the palette lists two entries.
const std::string kStyles =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<numFmts count="3"><numFmt numFmtId="164" formatCode="dd/mm/yyyy"/><numFmt numFmtId="165" formatCode="0.0"/>)"
    R"(<numFmt numFmtId="166" formatCode="#,##0.00"/></numFmts>)"
    R"(<fills count="4"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>)"
    R"(<fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/><bgColor indexed="10"/></patternFill></fill>)"
    R"(<fill><patternFill patternType="solid"><fgColor theme="4"/><bgColor rgb="FF00B050"/></patternFill></fill></fills>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fillId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="7"><xf numFmtId="0" fillId="0"/><xf numFmtId="14" fillId="2"/><xf numFmtId="164" fillId="3"/>)"
    R"(<xf numFmtId="165" fillId=" 1 "/><xf numFmtId="20" fillId="true"/><xf numFmtId="49"/><xf numFmtId="166" fillId="70"/></cellXfs>)"
    R"(<colors><indexedColors><rgbColor rgb="FF123456"/><rgbColor/></indexedColors></colors>)"
    R"(</styleSheet>)";

// Cells refer to these items by position, so their order matters to kSheet. The second item is
// split into two runs that join to "rich text", with a phonetic run beside them. The third writes
// its line break as character references, because an XML parser turns a literal CR LF into a plain
// LF but keeps a referenced CR.
const std::string kSharedStrings =
    R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="3" uniqueCount="3">)"
    R"(<si><t>Klant</t></si><si><r><t>rich </t></r><r><t xml:space="preserve">text</t></r><rPh><t>ph</t></rPh></si>)"
    R"(<si><t>line&#13;&#10;break	tab  </t></si></sst>)";

// The gaps matter as much as the cells: C1 and row 2 are absent, row 4 is present but empty, and
// row 5 starts at AA, column 27 (26 + 1). With kStyles, B3 is serial 45000 under date format 14,
// which is 15 March 2023, and C3 is 0.75 under format 20, a time of 18:00. H3 holds "007" under
// text format 49, where leading zeros can get lost.
const std::string kSheet =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
    R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s" s="2"><v>1</v></c><c r="D1" t="inlineStr"><is><t>inline</t></is></c></row>)"
    R"(<row r="3"><c r="A3"><v>12</v></c><c r="B3" s="1"><v>45000</v></c><c r="C3" s="4"><v>0.75</v></c>)"
    R"(<c r="D3" s="3"><v>12.0</v></c><c r="E3" t="b"><v>1</v></c><c r="F3" t="e"><v>#N/A</v></c>)"
    R"(<c r="G3" t="str"><f>A1</f><v>x</v></c><c r="H3" s="5"><v>007</v></c><c r="I3" s="6"><v>-1.5e3</v></c><c r="J3"/></row>)"
    R"(<row r="4"/><row r="5"><c r="AA5" t="s"><v>2</v></c></row>)"
    R"(</sheetData></worksheet>)";

// The body goes inside office:spreadsheet, so it must consist of whole table elements and may use
// just the prefixes declared here. It can name the styles ce1, which has a background colour, and
// ce2, whose cell properties are empty. ODF wants the mimetype entry first and uncompressed, hence
// its place in the list and the stored packing.
std::string odsDocument(const std::string& body) {
    return kelvo::test::makeZip(
        {
            {"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
            {"content.xml",
             kXmlDeclaration +
                 R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
                 R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
                 R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
                 R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
                 R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" )"
                 R"(xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2">)"
                 R"(<office:automatic-styles><style:style style:name="ce1" style:family="table-cell">)"
                 R"(<style:table-cell-properties fo:background-color="#ffcc00"/></style:style>)"
                 R"(<style:style style:name="ce2" style:family="table-cell"><style:table-cell-properties/></style:style>)"
                 R"(</office:automatic-styles><office:body><office:spreadsheet>)" +
                 body + R"(</office:spreadsheet></office:body></office:document-content>)"},
            {"META-INF/manifest.xml",
             kXmlDeclaration +
                 R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"/>)"},
        },
        /*deflate=*/false);
}

// The last row of Sheet1 stands for 1048570 rows of 16384 empty cells, over 17 thousand million if
// the repeats were expanded one by one. With the 1 + 2 + 1 rows before it the table comes to
// 1048574 rows. The repeated data row spans 9 columns, as its percentage cell counts twice. The
// formula line needs the delimiter R"x( because TRUE()" contains the )" that would end a plain raw
// string.
const std::string kOdsTables =
    R"(<table:table table:name="Sheet1"><table:table-column table:number-columns-repeated="3"/>)"
    R"(<table:table-header-rows><table:table-row><table:table-cell office:value-type="string" table:style-name="ce1">)"
    R"(<text:p>Klant <text:span>nr</text:span><text:s text:c="2"/>x<text:tab/>y<text:line-break/></text:p><text:p>2</text:p>)"
    R"(</table:table-cell><table:covered-table-cell/><table:table-cell table:number-columns-repeated="2"/></table:table-row></table:table-header-rows>)"
    R"(<table:table-row table:number-rows-repeated="2"><table:table-cell office:value-type="float" office:value="12"/>)"
    R"(<table:table-cell office:value-type="percentage" office:value="0.25" table:number-columns-repeated="2"/>)"
    R"(<table:table-cell office:value-type="currency" office:value="-1.5E3"/>)"
    R"x(<table:table-cell office:value-type="float" office:value="1" table:formula="of:=TRUE()"/>)x"
    R"(<table:table-cell office:value-type="boolean" office:boolean-value="TRUE"/>)"
    R"(<table:table-cell office:value-type="date" office:date-value="2023-03-15"/>)"
    R"(<table:table-cell office:value-type="date" office:date-value="2023-03-15T10:20:30.5Z"/>)"
    R"(<table:table-cell office:value-type="time" office:time-value="PT12H30M00S"/></table:table-row>)"
    R"(<table:table-row-group><table:table-row><table:table-cell table:style-name="ce2"><text:p><text:a>link</text:a></text:p></table:table-cell></table:table-row></table:table-row-group>)"
    R"(<table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>)"
    R"(</table:table><table:table table:name=" Two "><table:table-row><table:table-cell/><table:table-cell office:value-type="string"><text:p>b</text:p></table:table-cell></table:table-row></table:table>)";

// Shapes that other writers make: Strict namespaces bound to a prefix, a chart sheet, the 1904 date
// system, rows and cells without references, empty values, date cells, styles without cell formats,
// and part names in another case.
std::string xlsxOtherShapes() {
    // Binds the prefix x and no default namespace, so an element written without x: in these parts
    // would belong to no namespace at all.
    const std::string strict = R"(xmlns:x="http://purl.oclc.org/ooxml/spreadsheetml/main")";
    // Ends in a slash so that a kind such as "worksheet" can be appended to complete the
    // relationship type.
    const std::string type = "http://purl.oclc.org/ooxml/officeDocument/relationships/";
    // ZipArchive compares names byte for byte, so a lookup of "xl/workbook.xml" finds neither
    // "XL/Workbook.xml" nor a name with backslashes; the match has to be made above it. The sheet
    // order runs against the relationship ids, with Chart first through rId2 and Data second
    // through rId1. Cells without r take their place from their order, and s="3" points into a
    // style sheet that has no cell formats. Under the 1904 system 45000.5 falls on 16 March 2027,
    // 1462 days later than under 1900.
    return kelvo::test::makeZip(
        {
            {"XL/Workbook.xml",
             kXmlDeclaration + "<x:workbook " + strict +
                 R"( xmlns:r="http://purl.oclc.org/ooxml/officeDocument/relationships"><x:workbookPr date1904="1"/>)"
                 R"(<x:sheets><x:sheet name="Chart" sheetId="1" r:id="rId2"/><x:sheet name="Data" sheetId="2" r:id="rId1"/>)"
                 R"(</x:sheets></x:workbook>)"},
            {"xl\\_rels\\workbook.xml.rels",
             kXmlDeclaration +
                 R"(<p:Relationships xmlns:p="http://schemas.openxmlformats.org/package/2006/relationships">)" +
                 R"(<p:Relationship Id="rId1" Type=")" + type + R"(worksheet" Target="worksheets/sheet1.xml"/>)" +
                 R"(<p:Relationship Id="rId2" Type=")" + type + R"(chartsheet" Target="chartsheets/sheet1.xml"/>)" +
                 R"(<p:Relationship Id="rId3" Type=")" + type + R"(styles" Target="styles.xml"/>)" +
                 R"(<p:Relationship Id="rId4" Type=")" + type + R"(sharedStrings" Target="sharedStrings.xml"/>)" +
                 "</p:Relationships>"},
            {"xl/styles.xml", kXmlDeclaration + "<x:styleSheet " + strict + "/>"},
            {"xl/sharedStrings.xml", kXmlDeclaration + "<x:sst " + strict + "><x:si><x:t>s</x:t></x:si></x:sst>"},
            {"xl/chartsheets/sheet1.xml", kXmlDeclaration + "<x:chartsheet " + strict + "/>"},
            {"xl/worksheets/sheet1.xml",
             kXmlDeclaration + "<x:worksheet " + strict +
                 R"(><x:sheetData><x:row><x:c t="s"><x:v>0</x:v></x:c><x:c s="3"><x:v>45000.5</x:v></x:c>)"
                 R"(<x:c t="d"><x:v>2023-03-15T10:00:00</x:v></x:c><x:c><x:v/></x:c><x:c t="inlineStr"><x:is/></x:c>)"
                 R"(</x:row><x:row r="4"><x:c><x:v>1</x:v></x:c><x:c r="D4" t="b"><x:v></x:v></x:c></x:row>)"
                 R"(</x:sheetData></x:worksheet>)"},
        },
        /*deflate=*/false);
}

// A workbook part elsewhere than xl/, found through the package relationships (Strict), with targets
// relative to its folder, and cells with CDATA sections, white space around numbers and references,
// an empty style and a time-of-day date cell.
std::string xlsxElsewhere() {
    const std::string type = "http://purl.oclc.org/ooxml/officeDocument/relationships/";
    // Here the Strict namespace is the default one, so these parts use bare element names where
    // xlsxOtherShapes uses a prefix.
    const std::string main = R"(xmlns="http://purl.oclc.org/ooxml/spreadsheetml/main")";
    // Targets resolve against the folder of the part that owns the relationships, here book/. So
    // "./sheets/../sheets/one.xml" becomes book/sheets/one.xml, "../strings.xml" becomes
    // strings.xml at the root, and the leading slash of "/book/styles.xml" starts from the root.
    // Inside CDATA nothing is unescaped, so the shared string reads a<b>&amp;c with the entity
    // left as it stands. The sheet is written in ordinary literals because \n has to become a real
    // line break, which a raw string would not give.
    return kelvo::test::makeZip(
        {
            {"_rels/.rels",
             kXmlDeclaration +
                 R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
                 R"(<Relationship Id="rId1" Type=")" + type + R"(officeDocument" Target="book/main.xml"/>)" +
                 "</Relationships>"},
            {"book/main.xml", kXmlDeclaration + "<workbook " + main +
                                  R"( xmlns:r="http://purl.oclc.org/ooxml/officeDocument/relationships"><sheets>)"
                                  R"(<sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
            {"book/_rels/main.xml.rels",
             kXmlDeclaration +
                 R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
                 R"(<Relationship Id="rId1" Type=")" + type + R"(worksheet" Target="./sheets/../sheets/one.xml"/>)" +
                 R"(<Relationship Id="rId2" Type=")" + type + R"(sharedStrings" Target="../strings.xml"/>)" +
                 R"(<Relationship Id="rId3" Type=")" + type + R"(styles" Target="/book/styles.xml"/>)" +
                 "</Relationships>"},
            {"book/styles.xml",
             kXmlDeclaration + "<styleSheet " + main + R"(><cellXfs><xf numFmtId="14"/></cellXfs></styleSheet>)"},
            {"strings.xml", kXmlDeclaration + "<sst " + main + "><si><t><![CDATA[a<b>&amp;]]>c</t></si></sst>"},
            {"book/sheets/one.xml",
             kXmlDeclaration + "<worksheet " + main +
                 "><sheetData><row r=\"\n1\n\"><c r=\" A1\" t=\"s\"><v>\n0\n</v></c><c r=\"B1\" s=\"\">"
                 "<v> 2 </v></c><c r=\"C1\" s=\" 0\"><v>45000</v></c><c r=\"D1\" t=\"d\"><v>10:10:10</v></c>"
                 "<c r=\"E1\" t=\"inlineStr\"><is><t><![CDATA[in]]>line</t></is></c><c r=\"F1\" t=\"b\"><v> 1</v></c>"
                 "</row></sheetData></worksheet>"},
        },
        /*deflate=*/false);
}

// A BIFF8 workbook with every record the decoder reads: formats, XFs with fills, a palette, the 1904
// date system, shared strings across CONTINUE records, every kind of cell, a chart sheet and an
// embedded substream.
std::string xlsFeatures() {
    using namespace kelvo::test;
    // The explicit length 8 keeps the zero bytes; built from the bare literal, the string would
    // end at the first of them. The leading 2 is the number of four-byte entries and has to agree
    // with that length.
    std::string palette = u16le(2) + std::string("\x11\x22\x33\0\x44\x55\x66\0", 8);
    // Lengths count the whole text, not the part in one record: the format code declares 8
    // characters, "dd/" here and "mm/yy" in the CONTINUE record, which opens with a flag byte of
    // its own. The first shared string likewise declares 6, with "abc" in single bytes and "def"
    // in two-byte characters after the break. Zero bytes are added as '\0' or with an explicit
    // length, since "\0" would append nothing. Cells name XFs by position, so XFs added before
    // these would shift what 17 means.
    const std::string globals =
        biffRecord(0x0042, u16le(1200)) + biffRecord(0x0022, u16le(1)) +
        biffRecord(0x041E, u16le(164) + biffString("0.0")) + biffRecord(0x041E, u16le(165) + biffString("dd/mm/yy")) +
        // A code that goes on in a CONTINUE record.
        biffRecord(0x041E, u16le(166) + u16le(8) + '\0' + "dd/") + biffRecord(0x003C, std::string(1, '\0') + "mm/yy") +
        biffDefaultXfs() + biffXf(14, 1, 9) + biffXf(164, 3, 13, 10) + biffXf(165) + biffXf(49) +
        biffRecord(0x0092, palette) + biffRecord(0x00FC, u32le(3) + u32le(3) + u16le(6) + '\0' + "abc") +
        biffRecord(0x003C, std::string("\1d\0e\0f\0", 7) + u16le(2) + "\x08" + u16le(1) + "xy" + u32le(0)) +
        biffRecord(0x003C, u16le(1) + "\x04" + u32le(2) + "zPP");
    // The result must be exactly eight bytes: a double, or a special value whose last two bytes
    // are FF FF and whose first byte gives the kind. The six zero bytes after it complete the
    // record with an empty formula. The cell format is fixed at XF 16.
    auto formula = [](std::uint16_t row, std::uint16_t column, const std::string& result) {
        return biffRecord(0x0006, biffCell(row, column, 16) + result + std::string(6, '\0'));
    };
    // The order of records counts. The text of a formula follows it in a record of its own, so
    // nothing may come between the two, and the cell after the embedded substream shows whether
    // reading resumes there. RK numbers keep two flags in their low bits: (1234 << 2) | 3 is the
    // integer 1234 divided by 100, 12.34, while 0x3FF80000 is the upper half of the double 1.5.
    // Records for several cells end with their last column, which must fit the number of cells:
    // from column 4, two blanks end at 5.
    const std::string cells =
        biffRecord(0x00FD, biffCell(0, 0, 16) + u32le(0)) + biffRecord(0x00FD, biffCell(0, 1, 18) + u32le(1)) +
        biffRecord(0x0203, biffCell(1, 0, 17) + f64le(45000.5)) + biffRecord(0x0203, biffCell(1, 1, 18) + f64le(0.25)) +
        biffRecord(0x027E, biffCell(1, 2, 19) + u32le((1234u << 2) | 3)) +
        biffRecord(0x00BD, u16le(2) + u16le(0) + u16le(16) + u32le(0x3FF80000) + u16le(20) + u32le(9) + u16le(1)) +
        biffRecord(0x0201, biffCell(2, 3, 17)) +
        biffRecord(0x00BE, u16le(2) + u16le(4) + u16le(16) + u16le(16) + u16le(5)) +
        biffRecord(0x0205, biffCell(3, 0, 16) + "\x01" + std::string(1, '\0')) +
        biffRecord(0x0205, biffCell(3, 1, 16) + "\x2A\x01") +
        biffRecord(0x0204, biffCell(3, 2, 16) + biffString(u"\u00e9 \U0001F600")) +
        biffRecord(0x00D6, biffCell(3, 3, 16) + biffString("rich") + u16le(0)) + formula(4, 0, f64le(2)) +
        formula(4, 1, std::string("\0\0\0\0\0\0\xFF\xFF", 8)) + biffRecord(0x0207, biffString("text result")) +
        formula(4, 2, std::string("\1\0\1\0\0\0\xFF\xFF", 8)) +
        formula(4, 3, std::string("\2\0\x07\0\0\0\xFF\xFF", 8)) +
        formula(4, 4, std::string("\3\0\0\0\0\0\xFF\xFF", 8)) +
        biffRecord(0x0809, u16le(0x0600) + u16le(0x0020) + std::string(12, '\0')) + biffRecord(0x000A, "") +
        biffRecord(0x0203, biffCell(5, 5, 16) + f64le(-1e300)) +
        // FORMULA under its BIFF3 id, as some writers write it.
        biffRecord(0x0206, biffCell(5, 6, 16) + f64le(7) + std::string(6, '\0'));
    // The first name has spaces around it, the chart sheet has no cells, and a worksheet follows
    // it, so a reader that stops at or miscounts the chart sheet loses "Second". Its one cell is
    // the RK number 6, the integer 1.
    return makeXls(
        globals, {{" Data ", cells}, {"Chart", "", 2}, {"Second", biffRecord(0x027E, biffCell(0, 0, 16) + u32le(6))}});
}

// A BIFF5 workbook: texts in code page 1251, XF records of 16 bytes.
std::string xlsBiff5() {
    using namespace kelvo::test;
    // The length byte "\x04" and the code are separate literals on purpose. A hex escape takes as
    // many hex digits as follow, so "\x040.0%" would swallow the first 0 of the code.
    std::string globals = biffRecord(0x0042, u16le(1251)) + biffRecord(0x041E, u16le(164) + "\x04" + "0.0%");
    // Makes XFs 0 to 17. The cells below use 16 and 17, so with fewer of them the second cell
    // would point past the end.
    for (int i = 0; i < 18; ++i) globals += biffRecord(0x00E0, std::string(16, '\0'));
    // Texts have one byte for each character here, so the length 3 covers the three bytes after
    // it. The RK value (3 << 2) | 2 is the plain integer 3. The last record is of the kind that
    // carries a formula's text result, but no formula comes before it, so a reader has to cope
    // with one that belongs to nothing.
    const std::string cells = biffRecord(0x0204, biffCell(0, 0, 16) + u16le(3) + "\xEC\xE8\xF0") +
                              biffRecord(0x027E, biffCell(0, 1, 17) + u32le((3u << 2) | 2)) +
                              biffRecord(0x0207, u16le(2) + "ab");
    return makeXls(globals, {{"\xCB\xE8\xF1\xF2", cells}}, true);
}

// A binary workbook package with every kind of cell record, styles of each colour kind and the
// layout records.
std::string xlsbFeatures() {
    using namespace kelvo::test;
    // Cells refer to shared strings, XFs, fills and formats by number, so the lists below and the
    // cell records have to be changed together; an item inserted in the middle of a list shifts
    // the meaning of the numbers after it.
    XlsbBook book;
    book.date1904 = true;
    book.sharedStrings = {"shared", "  spaced  "};
    book.styles.formats = {xlsbFormat(164, "0.0"), xlsbFormat(165, "dd/mm/yy")};
    book.styles.colours = {xlsbIndexedColour(0x112233)};
    // One fill for each way of giving a colour: direct, by index, by theme with a tint, a pattern
    // with two colours, and one with its first colour left out. The custom palette has a single
    // colour, so the indexes 64 and 10 lie outside it.
    book.styles.fills = {xlsbFill(1, xlsbRgb(0xFF0000)), xlsbFill(1, xlsbIndexed(64)), xlsbFill(1, xlsbTheme(4, 16000)),
                         xlsbFill(0x28, xlsbRgb(0x00FF00), xlsbRgb(0x0000FF)), xlsbFill(3, {}, xlsbIndexed(10))};
    book.styles.xfs = {xlsbXf(14, 2), xlsbXf(164, 3), xlsbXf(165, 4), xlsbXf(49, 5), xlsbXf(0, 6)};
    // A cell record carries its column but no row: it belongs to the xlsbRow before it, so moving
    // a cell past a row record moves it in the sheet. Rows 1, 3 and 4 are skipped. The RK numbers
    // read as in the XLS seed: the first is 12.34, and 0x3FF00000 is the upper half of the double
    // 1.0. An empty formula text is included because it differs from a blank cell.
    const std::string cells = xlsbRow(0) + xlsbSharedString(0, 0) + xlsbSharedString(1, 1, 1) +
                              xlsbNumber(2, 45000.5, 1) + xlsbRk(3, (1234u << 2) | 3, 2) + xlsbRk(4, 0x3FF00000) +
                              xlsbBlank(5, 3) + xlsbRow(2, true) + xlsbText(0, "é 😀", 4) + xlsbBool(1, true, 5) +
                              xlsbError(2, 0x2A) + xlsbFormulaNumber(3, 2) + xlsbFormulaText(4, "text result") +
                              xlsbFormulaBool(5, false) + xlsbFormulaError(6, 0x07) + xlsbFormulaText(7, "") +
                              xlsbRow(5) + xlsbNumber(5, -1e300);
    book.sheets = {{"Features", cells, xlsbMergeCell(0, 1, 0, 1), 0, xlsbHiddenColumns(2, 3)},
                   {"Hidden", xlsbRow(0) + xlsbText(0, "x"), "", 1}};
    return makeXlsb(book);
}

// The folder must exist already, as opening a stream creates none. An existing file is replaced,
// so the program can be run again over the same directory.
void write(const fs::path& path, const std::string& bytes) {
    // Binary mode matters: text mode may rewrite line ends on some platforms, which would spoil
    // the packages and the CSV seeds that mix CR, LF and CR LF.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in error and the write then does nothing, so this one test
    // covers both. main does not catch the exception, so the run ends at the first file that
    // cannot be written.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <directory>\n";
        return 2;
    }
    const fs::path root = argv[1];
    // Has to run before the writes below and must list each folder they use. Folders that exist
    // already are no error, and a missing root is created along with them.
    for (const char* sub : {"archive", "csv", "sheet", "xls", "xlsb", "format"}) fs::create_directories(root / sub);

    write(root / "archive" / "features.xlsx", xlsxWorkbook(kSheet, kSharedStrings, kStyles));
    // The bare minimum beside the full example: no shared strings, one empty cell format and a
    // cell that names no style.
    write(root / "archive" / "plain.xlsx",
          xlsxWorkbook(R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>)",
                       "<sst/>", "<styleSheet><cellXfs><xf/></cellXfs></styleSheet>"));
    write(root / "archive" / "other_shapes.xlsx", xlsxOtherShapes());
    write(root / "archive" / "elsewhere.xlsx", xlsxElsewhere());
    write(root / "archive" / "features.ods", odsDocument(kOdsTables));
    write(root / "archive" / "plain.ods",
          odsDocument(R"(<table:table table:name="T"><table:table-row><table:table-cell office:value-type="string">)"
                      R"(<text:p>a</text:p></table:table-cell></table:table-row></table:table>)"));
    // Tables without names, as DDE files have them.
    write(root / "archive" / "unnamed.ods",
          odsDocument(R"(<table:table><table:table-row><table:table-cell office:value-type="string">)"
                      R"(<text:p>a</text:p></table:table-cell></table:table-row></table:table>)"
                      R"(<table:table table:name="Sheet1"/><table:table/>)"));

    write(root / "xls" / "features.xls", xlsFeatures());
    write(root / "xls" / "biff5.xls", xlsBiff5());
    write(root / "xlsb" / "features.xlsb", xlsbFeatures());

    // Mixes CR LF and LF line ends, and puts a separator, a line break and doubled quotes inside
    // quoted fields; the last field of the second record reads say "hi". The third record has an
    // empty middle field.
    write(root / "csv" / "comma.csv", "id,name,\"quoted, field\"\r\n1,\"multi\nline\",\"say \"\"hi\"\"\"\n2,,x\n");
    // Begins with the UTF-8 byte-order mark and ends its lines with a lone CR. K can follow "\xBF"
    // directly because it is no hex digit.
    write(root / "csv" / "semicolon.csv", "\xEF\xBB\xBFK001;\"Straat 1; bus 2\";Gent\rK002;b;c\r");
    write(root / "csv" / "tabs.csv", "a\tb\n \xC2\xAD x  y \t\n");
    // The quote opened before b closes at the start of the third line, where d follows it
    // directly. Parsed from that line on its own, the same quote would open a field instead, which
    // makes this a good case for the comparison of parts with the whole text.
    write(root / "csv" / "broken.csv", "a,\"b\nc\n\"d\"e\n");

    // The literal is cut wherever a, c, d, e or f follows a hex escape, because those letters are
    // hex digits and would be drawn into it: "\x05a" is one character, not two. Escapes are
    // settled before neighbouring literals are joined, so the pieces must not be merged.
    write(root / "sheet" / "grid", std::string("\x05") +
                                       "a\x1f b  \x1f\x1d\x01"
                                       "c\n\x1e\x1e"
                                       "d\x1f\x1f\x1f\x1e"
                                       "\xC2\xAD"
                                       "e\t\x1f"
                                       "f\x1e\x1e");
    // Cut for the same reason as the grid above; h and k may stay in one piece because they are no
    // hex digits.
    write(root / "sheet" / "failing", std::string("\xB1") +
                                          "h\x1fk\x1e"
                                          "a\x1e"
                                          "b\x1e"
                                          "c\x1e"
                                          "d\x1e");

    // Format codes: a double's eight bytes, the date-system byte, the code; one of each family.
    const std::pair<double, const char*> formats[] = {
        {1234.5678, "#,##0.00_);[Red]\\(#,##0.00\\)"},
        {-0.25, "[>=100]0.0,\"K\";[<0]\"neg \"0%;General;\"t \"@"},
        {12345.678, "##0.0E+0"},
        {3.14159, "# ?\?/??"},
        {45000.5123, "[$-409]dddd, mmmm d, yyyy h:mm:ss.000 AM/PM"},
        {1.75, "[h]:mm:ss;@"},
        {7, "[$\xE2\x82\xAC-413] * #,##0.00;\\-0_);\"zero\";_(@_)"},
        {45000, "[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy"},
    };
    int n = 0;
    for (const auto& [value, code] : formats) {
        std::string bytes(sizeof value, '\0');
        // Copies the double in the machine's own byte order, which is how the format target copies
        // it back. The string already has its eight bytes, so there is room for it.
        std::memcpy(bytes.data(), &value, sizeof value);
        // The target tests the lowest bit of this ninth byte: even numbers give the 1900 system
        // and odd ones 1904. So the last seed, number 7, renders 45000 as a day in 2027.
        bytes += static_cast<char>(n % 2);
        // The code runs to the end of the file with no terminator. "[h]:mm:ss;@" has 11
        // characters, so its file has 8 + 1 + 11 = 20 bytes; its value 1.75 is 42 elapsed hours.
        bytes += code;
        // The increment belongs here, after the parity of n has been used; done earlier, it would
        // swap the date systems of the seeds.
        write(root / "format" / ("code" + std::to_string(n++)), bytes);
    }
    return 0;
}
