/*
 * Builds small OpenDocument spreadsheet packages from XML snippets, decodes them and compares the
 * tables with short text renderings. XML strings are nested from cell to row to table to content
 * part, zipped next to a mimetype entry and handed to the decoder. The result is rendered as one
 * string for values or backgrounds, so one comparison covers a table's contents and its shape.
 * Rejected input is compared through the message of the exception thrown. The closing test instead
 * reads workbook files from the test data directory through the Spreadsheet class and compares
 * them with expected text files.
 */
#include "spreadsheet/decoder/ods/ods_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/numbers.h"
#include "kelvo/file.h"
#include "kelvo/spreadsheet.h"
#include "tests/support/decoded.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace kelvo {
namespace {

constexpr const char* kMimeType = "application/vnd.oasis.opendocument.spreadsheet";

// A content part with the usual namespace declarations around the given styles and tables.
std::string content(const std::string& tables, const std::string& styles = "") {
    // Both arguments are pasted in unescaped, so a case can supply any markup it likes, but a
    // literal ampersand or angle bracket must arrive already escaped. The styles are placed ahead
    // of the tables that refer to them.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
           R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
           R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
           R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
           R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" )"
           R"(xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.3">)"
           "<office:automatic-styles>" +
           styles + "</office:automatic-styles><office:body><office:spreadsheet>" + tables +
           "</office:spreadsheet></office:body></office:document-content>";
}

// The name goes into a double-quoted attribute as it stands, so it must not hold a double quote.
// Empty rows give a table element without children.
std::string table(const std::string& name, const std::string& rows) {
    return "<table:table table:name=\"" + name + "\">" + rows + "</table:table>";
}

std::string row(const std::string& cells) { return "<table:table-row>" + cells + "</table:table-row>"; }

// Exceptions from decoding pass through to the caller; failure() depends on that to get at the
// message.
test::Decoded decodeContent(const std::string& contentXml) {
    return test::decodeTables(test::makeZip({{"mimetype", kMimeType}, {"content.xml", contentXml}}));
}

// The single table of a document holding only these rows; it keeps its decoder, which owns the styles.
std::shared_ptr<const SpreadsheetTable> decodeRows(const std::string& rows, const std::string& styles = "") {
    auto decoded = std::make_shared<test::Decoded>(decodeContent(content(table("T", rows), styles)));
    EXPECT_EQ(decoded->tables().size(), 1u);
    // This is the aliasing form of shared_ptr: it points at the table but shares ownership of the
    // whole Decoded object. The table and the styles its cells point to therefore live as long as
    // the returned pointer does.
    return {decoded, &decoded->tables().front().second};
}

std::string show(const CellValue& value) { return test::describe(value); }

// Rows one a line, values separated by "|": i3 whole, r3.5 real, 'x' text, true/false, - nothing.
std::string show(const SpreadsheetTable& t) {
    std::string shown;
    for (const ValueRow& values : t.tableRows) {
        // The separator goes before each value but the first, so three fives read "i5|i5|i5". A
        // missing or extra padded place changes the string, which is how the cases check row
        // widths too.
        for (std::size_t c = 0; c < values.size(); ++c) shown += (c ? "|" : "") + show(values[c]);
        shown += "\n";
    }
    return shown;
}

// The background of every cell, rows one a line; "0" for nothing.
std::string showBackgrounds(const SpreadsheetTable& t) {
    std::string shown;
    for (const CellStyleRow& styles : t.tableStyles) {
        for (std::size_t c = 0; c < styles.size(); ++c) {
            shown += c ? "|" : "";
            // A null style marks a place that only pads a shorter row, while a cell without a
            // background of its own still has a style. Writing "0" keeps the two apart.
            if (styles[c] == nullptr) {
                shown += "0";
                continue;
            }
            // The foreground is expected to be the same for each style, so it is checked here and
            // left out of the returned string.
            EXPECT_EQ(styles[c]->foreground(), "FF000000");
            shown += styles[c]->background();
        }
        shown += "\n";
    }
    return shown;
}

// Gives the message of the std::runtime_error that decoding throws, or "no error" when it
// succeeds. An exception of another type is not caught and fails the calling test by itself.
std::string failure(const std::string& contentXml) {
    try {
        decodeContent(contentXml);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

// A whole-numbered float, which decodes to the integer shown as "i1". Many cases use it as the
// value that keeps a row or cell from being dropped as trailing and empty.
const std::string kFloat1 = R"(<table:table-cell office:value-type="float" office:value="1"/>)";
const std::string kEmptyCell = "<table:table-cell/>";

// Empty cells and rows are kept only when a value follows them. One empty cell, one repeated twice
// and then a value give 1 + 2 + 1 = 4 columns, whereas the same empties at the end of a row or
// table leave no trace in the values or in the used counts.
TEST(OdsDecoder, RowsAndCellsWithRepeats) {
    struct Case {
        const char* name;
        std::string rows;
        std::string values;
        std::int64_t usedRows;
        std::int64_t usedColumns;
    };
    const std::string two = R"(<table:table-cell office:value-type="float" office:value="2"/>)";
    // A count of zero or less adds no copies, yet a value in such a row still has effects. In the
    // case of the row repeated 0 times, its value in the second column widens the table to 2 and
    // makes the empty row before it stay, giving "-|-" and one used row.
    for (
        const Case& c : std::vector<Case>{
            {"huge trailing repeats are dropped unexpanded",
             row(kFloat1 + R"(<table:table-cell table:number-columns-repeated="16384"/>)") +
                 R"(<table:table-row table:number-rows-repeated="1048000"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>)",
             "i1\n", 1, 1},
            {"empty rows repeated between values stay",
             row(kFloat1) + R"(<table:table-row table:number-rows-repeated="3"><table:table-cell/></table:table-row>)" +
                 row(two),
             "i1\n-\n-\n-\ni2\n", 5, 1},
            {"a repeated cell counts every copy",
             row(R"(<table:table-cell office:value-type="float" office:value="5" table:number-columns-repeated="3"/>)"),
             "i5|i5|i5\n", 1, 3},
            {"empty cells before a value are kept",
             row(kEmptyCell + R"(<table:table-cell table:number-columns-repeated="2"/>)" + two), "-|-|-|i2\n", 1, 4},
            {"a repeated row with values",
             R"(<table:table-row table:number-rows-repeated="2">)" + kFloat1 + two + "</table:table-row>",
             "i1|i2\ni1|i2\n", 2, 2},
            {"rows shorter than the widest are padded", row(kFloat1) + row(kFloat1 + two), "i1|-\ni1|i2\n", 2, 2},
            {"an empty paragraph is a value that stops the dropping",
             row(kFloat1) + row("<table:table-cell><text:p/></table:table-cell>" + kEmptyCell) + row(kEmptyCell),
             "i1\n''\n", 2, 1},
            {"a covered cell takes one place",
             row(R"(<table:table-cell table:number-columns-spanned="2" office:value-type="float" office:value="1"/>)"
                 "<table:covered-table-cell/>" +
                 two),
             "i1|-|i2\n", 1, 3},
            {"other children of a row are not cells",
             row("<text:p>x</text:p>" + kFloat1 + "<table:foo><text:p>y</text:p></table:foo>"), "i1\n", 1, 1},
            {"rows in header rows and row groups count, in document order",
             "<table:table-column/><table:table-header-rows>" + row(kFloat1) +
                 "</table:table-header-rows><table:table-row-group><table:table-row-group>" + row(two) +
                 "</table:table-row-group></table:table-row-group>" + row(kFloat1),
             "i1\ni2\ni1\n", 3, 1},
            {"repeat counts of 0 and below append nothing",
             R"(<table:table-row table:number-rows-repeated="0">)" + kFloat1 + "</table:table-row>" +
                 row(R"(<table:table-cell office:value-type="float" office:value="1" table:number-columns-repeated="-1"/>)" +
                     two),
             "i2\n", 1, 1},
            {"a row repeated 0 times still counts its values",
             row(kEmptyCell) + R"(<table:table-row table:number-rows-repeated="0">)" + kEmptyCell + two +
                 "</table:table-row>",
             "-|-\n", 1, 2},
            {"bad repeat counts on dropped rows and cells are never read",
             row(kFloat1 + R"(<table:table-cell table:number-columns-repeated="x"/>)") +
                 R"(<table:table-row table:number-rows-repeated="many"><table:table-cell/></table:table-row>)",
             "i1\n", 1, 1},
            {"no values, no rows", row(kEmptyCell) + "<table:table-row/>", "", 0, 0},
        }) {
        auto t = decodeRows(c.rows);
        // The case name is streamed because the cases share one loop, and the line number alone
        // would not tell which of them failed.
        EXPECT_EQ(show(*t), c.values) << c.name;
        EXPECT_EQ(t->usedRows, c.usedRows) << c.name;
        EXPECT_EQ(t->usedColumns, c.usedColumns) << c.name;
    }
}

// Equal contents would not reveal two rows sharing one list, so the addresses of their storage are
// compared, for values and for styles.
TEST(OdsDecoder, RepeatedRowsAreSeparateLists) {
    auto t = decodeRows(R"(<table:table-row table:number-rows-repeated="2">)" + kFloat1 + "</table:table-row>");
    // A fatal assertion, since the lines below index both rows and would read past the end of a
    // shorter list.
    ASSERT_EQ(t->tableRows.size(), 2u);
    EXPECT_NE(t->tableRows[0].data(), t->tableRows[1].data());
    EXPECT_NE(t->tableStyles[0].data(), t->tableStyles[1].data());
}

TEST(OdsDecoder, CellValues) {
    struct Case {
        std::string cell;
        std::string value;
    };
    // Each cell made here also holds the paragraph "shown". Types with a value attribute must
    // ignore that text, while "string" and an unknown type must return it.
    auto typed = [](const std::string& type, const std::string& attributes) {
        return "<table:table-cell office:value-type=\"" + type + "\" " + attributes +
               "><text:p>shown</text:p></table:table-cell>";
    };
    // A time loses its first and last character, and then H, M and the bar become colons:
    // PT12H30M00S turns into T12H30M00 and then T12:30:00, "x|y" into ":", and "ab" into nothing.
    // A date with an offset is moved to UTC, so 10:20:30+02:00 becomes 08:20:30Z, while one
    // without a zone gets no Z. A 1 or 0 becomes a boolean only under the exact formula
    // of:=TRUE(); the lowercase spelling leaves the number.
    for (const Case& c : std::vector<Case>{
             {typed("float", R"(office:value="3")"), "i3"},
             {typed("float", R"(office:value="3.5")"), "r3.5"},
             {typed("float", R"(office:value="-12")"), "i-12"},
             {typed("float", R"(office:value="1E-3")"), "r0.001"},
             {typed("percentage", R"(office:value="0.25")"), "r0.25"},
             {typed("currency", R"(office:value="12.50" office:currency="EUR")"), "r12.5"},
             {typed("float", R"~(office:value="1" table:formula="of:=TRUE()")~"), "true"},
             {typed("float", R"~(office:value="1.0" table:formula="of:=TRUE()")~"), "true"},
             {typed("float", R"~(office:value="0" table:formula="of:=TRUE()")~"), "false"},
             {typed("float", R"~(office:value="1" table:formula="of:=1")~"), "i1"},
             {typed("float", R"~(office:value="1" table:formula="of:=true()")~"), "i1"},
             {typed("boolean", R"(office:boolean-value="TRUE")"), "true"},
             {typed("boolean", R"(office:boolean-value="false")"), "false"},
             {typed("boolean", R"(office:boolean-value="1")"), "false"},
             {typed("date", R"(office:date-value="2023-03-15")"), "'2023-03-15T00:00:00.000'"},
             {typed("date", R"(office:date-value="2023-03-15T10:20:30")"), "'2023-03-15T10:20:30.000'"},
             {typed("date", R"(office:date-value="2023-03-15T10:20:30Z")"), "'2023-03-15T10:20:30.000Z'"},
             {typed("date", R"(office:date-value="2023-03-15T10:20:30+02:00")"), "'2023-03-15T08:20:30.000Z'"},
             {typed("time", R"(office:time-value="PT12H30M00S")"), "'T12:30:00'"},
             {typed("time", R"(office:time-value="PT36H00M00S")"), "'T36:00:00'"},
             {typed("time", R"(office:time-value="PT01H02M03.5S")"), "'T01:02:03.5'"},
             {typed("time", R"(office:time-value="x|y")"), "':'"},
             {typed("time", R"(office:time-value="ab")"), "''"},
             // A character beyond the Basic Multilingual Plane is two of the counted characters.
             {typed("time", "office:time-value=\"\xF0\x9F\x98\x80\""), "''"},
             {typed("time", "office:time-value=\"\xF0\x9F\x98\x80H\xF0\x9F\x98\x80\""), "'\xEF\xBF\xBD:\xEF\xBF\xBD'"},
             {typed("string", ""), "'shown'"},
             {typed("something", ""), "'shown'"},
             {"<table:table-cell><text:p>a</text:p><text:p>b</text:p></table:table-cell>", "'a\\nb'"},
             {"<table:table-cell><text:p/></table:table-cell>", "''"},
             {R"(<table:table-cell office:value-type="string"/>)", "-"},
             {"<table:table-cell><text:h>heading</text:h><text:p>a</text:p></table:table-cell>", "'a'"},
             {"<table:table-cell><text:p>x<text:span>y<text:a>z</text:a></text:span>w</text:p></table:table-cell>",
              "'xyzw'"},
             {"<table:table-cell><text:p>a\r\nb\rc\n&#13;&#10;d</text:p></table:table-cell>", "'a\\nb\rc\\n\\nd'"},
             {"<table:table-cell><text:p>a<![CDATA[b]]><!--c-->d</text:p></table:table-cell>", "'ad'"},
             {"<table:table-cell><text:p> a </text:p></table:table-cell>", "' a '"},
             // Text marks stand for what they mark.
             {"<table:table-cell><text:p>a <text:s/>b<text:s text:c=\"3\"/>c<text:s text:c=\"0\"/>d<text:s "
              "text:c=\"-2\"/>e</text:p></table:table-cell>",
              "'a  b   cde'"},
             {"<table:table-cell><text:p>a<text:tab/>b<text:line-break/>c</text:p></table:table-cell>", "'a\\tb\\nc'"},
             {"<table:table-cell><text:p><text:span>a<text:s text:c=\"2\"/></text:span>b</text:p></table:table-cell>",
              "'a  b'"},
         }) {
        // A lone cell without a value is trailing and empty, so its row is dropped and the table
        // shows as an empty string. The "-" in the list stands for that outcome and is never
        // compared literally.
        EXPECT_EQ(show(*decodeRows(row(c.cell))), c.value == "-" ? "" : c.value + "\n") << c.cell;
    }
}

TEST(OdsDecoder, DeeplyNestedTextIsReadWithoutRecursion) {
    constexpr int kDepth = 300'000;  // far past any stack a recursive walk could use
    std::string cell = "<table:table-cell><text:p>";
    // An opening and a closing span take 11 + 12 = 23 characters, so 24 for each level plus 100
    // for the fixed parts holds the whole cell without growing the string.
    cell.reserve(kDepth * 24 + 100);
    for (int i = 0; i < kDepth; ++i) cell += "<text:span>";
    cell += "deep";
    for (int i = 0; i < kDepth; ++i) cell += "</text:span>";
    // The "x" after the last closing span shows that the walk comes back to the paragraph's level
    // and goes on reading there, rather than stopping at the innermost text.
    cell += "x</text:p></table:table-cell>";
    auto decoder = test::decodeTables(
        test::makeZip({{"mimetype", kMimeType}, {"content.xml", content(table("T", row(cell)))}}, /*deflate=*/false));
    EXPECT_EQ(show(decoder->tables().front().second), "'deepx'\n");
}

TEST(OdsDecoder, BackgroundColoursFromCellStyles) {
    // A background is "FF" followed by the attribute in upper case with its "#" removed wherever
    // it stands, so "ab#cd" gives FFABCD and "transparent" gives FFTRANSPARENT. In "deep" the
    // nested properties element comes first in the document and wins over the direct child. Of two
    // styles with one name the later colour wins, but a later one without properties leaves the
    // earlier colour, as "kept" shows.
    const std::string styles =
        R"(<style:style style:name="red" style:family="table-cell"><style:table-cell-properties fo:background-color="#ff0000"/></style:style>)"
        R"(<style:style style:name="clear" style:family="table-cell"><style:table-cell-properties fo:background-color="transparent"/></style:style>)"
        R"(<style:style style:name="plain" style:family="table-cell"><style:table-cell-properties style:vertical-align="middle"/></style:style>)"
        R"(<style:style style:name="text" style:family="table-cell"><style:text-properties fo:color="#00ff00"/></style:style>)"
        R"(<style:style style:name="deep" style:family="table-cell"><x><style:table-cell-properties fo:background-color="ab#cd"/></x>)"
        R"(<style:table-cell-properties fo:background-color="#000000"/></style:style>)"
        R"(<style:style style:name="twice" style:family="table-cell"><style:table-cell-properties fo:background-color="#111111"/></style:style>)"
        R"(<style:style style:name="twice" style:family="table-cell"><style:table-cell-properties fo:background-color="#222222"/></style:style>)"
        R"(<style:style style:name="kept" style:family="table-cell"><style:table-cell-properties fo:background-color="#333333"/></style:style>)"
        R"(<style:style style:name="kept" style:family="table-cell"/>)";
    // The value 1 keeps each cell from being dropped, so its style is certain to reach the output.
    auto cell = [](const std::string& style) {
        return "<table:table-cell table:style-name=\"" + style + "\" office:value-type=\"float\" office:value=\"1\"/>";
    };
    auto t = decodeRows(
        row(cell("red") + cell("clear") + cell("plain") + cell("text") + cell("undefined") + kFloat1) +
            row(cell("deep") + cell("twice") + cell("kept") +
                R"(<table:table-cell table:style-name="red" table:number-columns-repeated="2"><text:p>r</text:p></table:table-cell>)" +
                R"(<table:table-cell table:style-name="red" table:number-columns-repeated="9"/>)"),
        styles);
    // Cells with no style, an undefined one or one without a background read FFFFFFFF. The second
    // row has 3 + 2 = 5 cells, because the last cell, repeated 9 times, has a style but no value
    // and is dropped; the sixth place is padding and shows "0".
    EXPECT_EQ(showBackgrounds(*t),
              "FFFF0000|FFTRANSPARENT|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF\n"
              "FFABCD|FF222222|FF333333|FFFF0000|FFFF0000|0\n");
}

// Names are trimmed; the later of two that trimming makes equal is named as a copy.
TEST(OdsDecoder, TablesByTrimmedNameInDocumentOrder) {
    // The first name is surrounded by a space, a tab and a UTF-8 no-break space, and all three
    // have to go for it to equal the third table's name.
    auto decoder = decodeContent(
        content(table(" \tFirst\xC2\xA0", row(kFloat1)) + table("Second", "") +
                table("First", row(R"(<table:table-cell office:value-type="float" office:value="2"/>)"))));
    std::vector<std::string> names;
    for (const auto& entry : decoder->tables()) names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"First", "Second", "First (2)"}));
    EXPECT_EQ(show(*decoder->tables().find("First")), "i1\n");
    EXPECT_EQ(show(*decoder->tables().find("First (2)")), "i2\n");
    EXPECT_EQ(show(*decoder->tables().find("Second")), "");
    // Tables without a name (DDE files) are named by their place, as LibreOffice names them, past
    // a name that a table before took; a later table of a name taken is named as a copy.
    auto unnamed = decodeContent(content("<table:table>" + row(kFloat1) + "</table:table>" + table("Sheet3", "") +
                                         "<table:table/>" + table("Sheet1", "")));
    names.clear();
    for (const auto& entry : unnamed->tables()) names.push_back(entry.first);
    // The unnamed table in third place would be Sheet3, which the table before it holds, so it
    // moves on to Sheet4. The last table asks for Sheet1, already given to the unnamed first
    // table, and becomes a copy.
    EXPECT_EQ(names, (std::vector<std::string>{"Sheet1", "Sheet3", "Sheet4", "Sheet1 (2)"}));
    EXPECT_EQ(show(*unnamed->tables().find("Sheet1")), "i1\n");
    EXPECT_EQ(show(*unnamed->tables().find("Sheet1 (2)")), "");
}

// Rows are all row elements below a table, so a table inside a cell lends its rows to the table
// around it, and is also a table of its own.
TEST(OdsDecoder, NestedTableRowsBelongToBothTables) {
    auto decoder = decodeContent(content(
        table("Outer", row("<table:table-cell>" +
                           table("Inner", row(R"(<table:table-cell office:value-type="float" office:value="2"/>)")) +
                           "</table:table-cell>" + kFloat1))));
    ASSERT_EQ(decoder->tables().size(), 2u);
    // The outer row opens first and so comes first: its cell around the inner table has no value
    // of its own, followed by 1. The inner row then adds a second row of one cell, padded to the
    // width of two.
    EXPECT_EQ(show(*decoder->tables().find("Outer")), "-|i1\ni2|-\n");
    EXPECT_EQ(show(*decoder->tables().find("Inner")), "i2\n");
}

// Names are matched by namespace: other prefixes read as LibreOffice's; LibreOffice's prefixes bound
// to other namespaces still read as written; a prefix of an unknown namespace does not.
TEST(OdsDecoder, OtherNamespacePrefixesReadByTheirNamespace) {
    auto decoder = decodeContent(
        R"(<o:document-content xmlns:o="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:t="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:x="urn:oasis:names:tc:opendocument:xmlns:text:1.0">)"
        R"(<o:body><o:spreadsheet><t:table t:name="S"><t:table-row><t:table-cell o:value-type="float" o:value="1"/>)"
        "</t:table-row></t:table></o:spreadsheet></o:body></o:document-content>");
    ASSERT_EQ(decoder->tables().size(), 1u);
    EXPECT_EQ(show(*decoder->tables().find("S")), "i1\n");
    // Here only the table prefix is bound to a namespace the decoder does not know. The elements
    // are passed over without an error, which leaves a document with no tables.
    auto unknown = decodeContent(
        R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:t="urn:example:other"><office:body><office:spreadsheet><t:table t:name="S"><t:table-row>)"
        "<t:table-cell/></t:table-row></t:table></office:spreadsheet></office:body></office:document-content>");
    EXPECT_TRUE(unknown->tables().empty());
}

TEST(OdsDecoder, Failures) {
    struct Case {
        std::string contentXml;
        std::string message;
    };
    auto inTable = [](const std::string& rows) { return content(table("T", rows)); };
    auto typed = [](const std::string& type, const std::string& attributes) {
        return "<table:table-cell office:value-type=\"" + type + "\" " + attributes + "/>";
    };
    // Messages are matched as substrings, so a case may give just the part that matters. Positions
    // count expanded repeats: 1 + 3 cells before the bad one put it in column E, and 1 + 4 rows
    // before the bad one put it in row 6.
    for (
        const Case& c : std::vector<Case>{
            {"<a>\xC3</a>", "content.xml: malformed UTF-8"},
            {"<a><b></a>", "content.xml"},
            {content("", R"(<style:style style:family="table-cell"/>)"), "has no style:name"},
            {content("", R"(<style:style style:name="ce1"/>)"), "style:style 'ce1' has no style:family"},
            {inTable(R"(<table:table-row table:number-rows-repeated="2.0">)" + kFloat1 + "</table:table-row>"),
             "table 'T', row 1: table:number-rows-repeated '2.0' is not a whole number"},
            {inTable(
                 row(kFloat1) +
                 row(kEmptyCell +
                     R"(<table:table-cell table:number-columns-repeated="" office:value-type="float" office:value="1"/>)")),
             "table 'T', cell B2: table:number-columns-repeated '' is not a whole number"},
            {inTable(row(typed("float", ""))), "table 'T', cell A1: table:table-cell element without office:value"},
            {inTable(row(typed("percentage", R"(office:value="25%")"))), "cell A1: "},
            {inTable(row(typed("currency", R"(office:value=" 1")"))), "cell A1: "},
            {inTable(row(typed("boolean", ""))), "without office:boolean-value"},
            {inTable(row(typed("date", ""))), "without office:date-value"},
            {inTable(row(typed("date", R"(office:date-value="15/03/2023")"))), "15/03/2023"},
            {inTable(row(typed("time", ""))), "without office:time-value"},
            {inTable(row(typed("time", R"(office:time-value="P")"))),
             "office:time-value 'P' is shorter than two characters"},
            {inTable(row("<table:table-cell><text:p>a<text:s text:c=\"two\"/></text:p></table:table-cell>")),
             "text:c 'two' of a space mark is not a whole number"},
            {inTable(row("<table:table-cell><text:p><text:s text:c=\"1048577\"/></text:p></table:table-cell>")),
             "text:c 1048577 of a space mark is more than 1048576 spaces"},
            // Cells and rows that are dropped later are read all the same.
            {inTable(row(kFloat1 + R"(<table:table-cell table:number-columns-repeated="3"/>)" +
                         typed("float", R"(office:value="x")"))),
             "table 'T', cell E1: "},
            {inTable(row(kFloat1) + R"(<table:table-row table:number-rows-repeated="4"/>)" +
                     row(kEmptyCell + typed("date", "")) + R"(<table:table-row table:number-rows-repeated="1000"/>)"),
             "table 'T', cell B6: table:table-cell element without office:date-value"},
        }) {
        // The calls to failure() after the comparison run only when the check fails, to print the
        // message that was actually received.
        EXPECT_NE(failure(c.contentXml).find(c.message), std::string::npos) << failure(c.contentXml) << "\n"
                                                                            << c.contentXml;
    }
    // An empty part is an error that names content.xml, not a document without tables.
    EXPECT_NE(failure("").find("content.xml"), std::string::npos);
    // A password-protected package: the manifest says that content.xml is encrypted, whose bytes are
    // then no text. A manifest that says so of another entry only, or cannot be read, says nothing.
    auto manifest = [](const std::string& path) {
        // Lists the package root and the given path, and puts the encryption data on the given
        // path alone. Passing a path other than content.xml therefore gives a manifest in which
        // content.xml is not marked as encrypted.
        return "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
               "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"" +
               std::string(kMimeType) + "\"/><manifest:file-entry manifest:full-path=\"" + path +
               "\" manifest:media-type=\"text/xml\"><manifest:encryption-data manifest:checksum-type=\"SHA1/1K\">"
               "<manifest:algorithm manifest:algorithm-name=\"Blowfish CFB\"/></manifest:encryption-data>"
               "</manifest:file-entry></manifest:manifest>";
    };
    // These bytes are not valid UTF-8. When the manifest does not mark content.xml as encrypted,
    // reading goes on to the text and fails with the UTF-8 message, which tells the two paths
    // apart.
    const std::string encrypted = "\x93\xFF\x02\xE1 not text";
    // Cutting 10 characters removes the leading "<manifest:", so the third manifest is no longer
    // well-formed. It still names content.xml as encrypted, but the readable content has to decode
    // without an error.
    for (const auto& [manifestXml, contentXml, message] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {manifest("content.xml"), encrypted,
              "an encrypted workbook (\"encryption-data\" of content.xml in META-INF/manifest.xml), which is not read"},
             {manifest("Thumbnails/thumbnail.png"), encrypted, "content.xml: malformed UTF-8"},
             {manifest("content.xml").substr(10), content(table("T", "")), "no error"},
         }) {
        std::string error = "no error";
        try {
            // The package is built here because failure() packs only the mimetype and content.xml,
            // with no room for a manifest.
            test::decodeTables(test::makeZip(
                {{"mimetype", kMimeType}, {"META-INF/manifest.xml", manifestXml}, {"content.xml", contentXml}}));
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
    // The entry present is content2.xml, a name that does not contain "content.xml", so the
    // expected text can only come from a message about the absent part. ADD_FAILURE covers the
    // case in which nothing is thrown.
    try {
        test::decodeTables(test::makeZip({{"mimetype", kMimeType}, {"content2.xml", content("")}}));
        ADD_FAILURE() << "decoded without content.xml";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("content.xml"), std::string::npos) << error.what();
    }
}

TEST(OdsDecoder, SheetLimits) {
    // Counts are 64-bit so that a case can go far beyond the sheet limits, up to 2 to the power of
    // 62.
    auto rowsRepeated = [](std::int64_t count, const std::string& cells) {
        return "<table:table-row table:number-rows-repeated=\"" + std::to_string(count) + "\">" + cells +
               "</table:table-row>";
    };
    auto cellsRepeated = [](std::int64_t count, bool withValue) {
        return "<table:table-cell table:number-columns-repeated=\"" + std::to_string(count) + "\"" +
               (withValue ? R"( office:value-type="float" office:value="1"/>)" : "/>");
    };
    // Up to the last sheet column, and any number of dropped trailing rows and cells. (The last row
    // is reached in the second failure below: the 1,048,576 rows before it were accepted.)
    auto wide = decodeRows(row(cellsRepeated(16383, false) + kFloat1 + cellsRepeated(1000000, false)) +
                           rowsRepeated(2000000, kEmptyCell));
    EXPECT_EQ(wide->usedColumns, 16384);
    EXPECT_EQ(wide->usedRows, 1);

    // Only rows and cells that are kept are held to the limits. In the second case 1 + 1048575
    // rows fill the sheet, and the next value would be in row 1048577. In the fourth, two copies
    // starting at column 16384 pass the end by one. The last count could not be expanded in memory
    // at all, so the error has to come before any copying.
    for (const auto& [rows, message] : std::vector<std::pair<std::string, std::string>>{
             {rowsRepeated(1048577, kFloat1),
              "table 'T', row 1: repeated 1048577 times, the row passes the last sheet row 1048576"},
             {row(kFloat1) + rowsRepeated(1048575, kEmptyCell) + row(kFloat1),
              "table 'T', row 1048577: repeated 1 times"},
             {row(cellsRepeated(16385, true)),
              "table 'T', cell A1: repeated 16385 times, the cell passes the last sheet column XFD"},
             {row(kFloat1) + row(cellsRepeated(16383, false) + cellsRepeated(2, true)), "cell XFD2: repeated 2 times"},
             {rowsRepeated(std::int64_t{1} << 62, kFloat1), "row 1: repeated 4611686018427387904 times"},
         }) {
        std::string error = failure(content(table("T", rows)));
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
}

// Workbooks saved by LibreOffice, and again by gnumeric, against exports reviewed cell by cell.
TEST(OdsWorkbooks, ReadLikeTheirReviewedExports) {
    const std::string dir = std::string(KELVO_TEST_DATA_DIR) + "/ods/";
    for (const auto& [book, sheets] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"kinds", {"Numbers", "Dates"}},
             {"layout", {"Texts", "Colours", "Empty"}},
             {"kinds_gnumeric", {"Numbers", "Dates"}},
             {"layout_gnumeric", {"Texts", "Colours", "Empty"}},
         }) {
        // Each workbook is read in full before its sheets are asked for. The sheet names are
        // compared as a list, so their order counts as well.
        Spreadsheet workbook{File(dir + book + ".ods")};
        workbook.readSync();
        EXPECT_EQ(workbook.getSheets(), sheets) << book;
        for (const std::string& name : sheets) {
            // The whole export is compared as one string, so a difference in separators or line
            // ends fails just as a wrong value does.
            EXPECT_EQ(Spreadsheet::toTsv(*workbook.getSheet(name)),
                      testing::TempDir::read(dir + book + "_" + name + ".expected.tsv"))
                << book << " " << name;
        }
    }
    for (const std::string book : {"layout", "layout_gnumeric"}) {
        Spreadsheet layout{File(dir + book + ".ods")};
        layout.readSync();
        std::string backgrounds;
        // Colours are joined with tabs and each row ends in a newline, the layout of the expected
        // file, so missing cells or rows show up as well as wrong colours.
        for (const StyleRow& styles : layout.getSheet("Colours")->style) {
            for (std::size_t c = 0; c < styles.size(); ++c)
                backgrounds += (c ? "\t" : "") + styles[c].backgroundColor();
            backgrounds += "\n";
        }
        EXPECT_EQ(backgrounds, testing::TempDir::read(dir + book + "_Colours.background.expected.tsv")) << book;
    }
}

}  // namespace
}  // namespace kelvo
