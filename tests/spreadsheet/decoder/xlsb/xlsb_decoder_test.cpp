/*
 * Builds binary workbooks record by record in memory, decodes them and compares the result with
 * short text pictures of the tables. A test joins cell records into a string, oneSheet() wraps
 * them in an XlsbBook, makeXlsb() makes the package and decode() reads it; the show() functions
 * and showBackgrounds() then turn tables and sheets into one line a row. For the refusals,
 * withPart() puts broken bytes in place of one part of a sound package, and errorOf() turns the
 * exception into text that is searched for the expected message. The encrypted workbook is the one
 * input read from disk.
 */
#include "spreadsheet/decoder/xlsb/xlsb_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/numbers.h"
#include "kelvo/file.h"
#include "kelvo/spreadsheet.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "tests/support/decoded.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsb_builder.h"
#include "tests/support/zip_builder.h"

namespace kelvo {
namespace {

using namespace test;

std::string show(const CellValue& value) { return test::describe(value); }

// Rows one a line, values separated by "|": i3 whole, r3.5 real, 'x' text, true/false, - nothing.
std::string show(const SpreadsheetTable& table) {
    std::string shown;
    for (const ValueRow& values : table.tableRows) {
        for (std::size_t c = 0; c < values.size(); ++c) shown += (c ? "|" : "") + show(values[c]);
        shown += "\n";
    }
    return shown;
}

// A cell without a style prints "0", which no colour looks like, so a missing style cannot pass
// for a white background.
std::string showBackgrounds(const SpreadsheetTable& table) {
    std::string shown;
    for (const CellStyleRow& styles : table.tableStyles) {
        for (std::size_t c = 0; c < styles.size(); ++c)
            shown += (c ? "|" : "") + (styles[c] ? styles[c]->background() : "0");
        shown += "\n";
    }
    return shown;
}

// The texts of a sheet, rows one a line, cells separated by "|".
std::string show(const Sheet& sheet) {
    std::string shown;
    for (const Row& row : sheet.data) {
        for (std::size_t c = 0; c < row.size(); ++c) shown += (c ? "|" : "") + row[c];
        shown += "\n";
    }
    return shown;
}

test::Decoded decode(const std::string& file) { return test::decodeTables(file); }

// The sheet is named "S". Cell records must already be in the order the part needs, since they are
// stored as given; with no styles or strings passed, the builder's defaults apply.
XlsbBook oneSheet(std::string cells, XlsbStyleRecords styles = {}, std::vector<std::string> strings = {}) {
    XlsbBook book;
    book.sheets = {{"S", std::move(cells)}};
    book.styles = std::move(styles);
    book.sharedStrings = std::move(strings);
    return book;
}

// Catches std::runtime_error alone: another kind of exception leaves the function and fails the
// test. "(no error)" contains none of the expected messages, so a broken file that is accepted
// fails its case too.
std::string errorOf(const std::string& file) {
    try {
        decode(file);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(XlsbDecoder, ReadsEachKindOfCellRecord) {
    // The two low bits of an RK value are flags: 0x2 marks a whole number in the upper 30 bits,
    // 0x1 a value to divide by 100. So (12345 << 2) | 0x3 is 12345 / 100 = 123.45, and (7 << 2) |
    // 0x2 is 7, which stays whole.
    const std::string cells =
        xlsbRow(0) + xlsbNumber(0, 3.5) + xlsbRk(1, (12345u << 2) | 0x3) + xlsbRk(2, (7u << 2) | 0x2) +
        xlsbText(3, "inline") + xlsbSharedString(4, 1) + xlsbBool(5, true) + xlsbError(6, 0x07) + xlsbBlank(7) +
        xlsbRow(2) + xlsbFormulaNumber(0, 1e20) + xlsbFormulaText(1, "fx") + xlsbFormulaBool(2, false) +
        xlsbFormulaError(3, 0x2A) + xlsbFormulaText(4, "") + xlsbNumber(5, -0.1) + xlsbText(6, "Grüße 😀 漢字");
    test::Decoded decoder = decode(makeXlsb(oneSheet(cells, {}, {"zero", "one"})));
    ASSERT_EQ(decoder->tables().size(), 1u);
    // The blank record in column 7 widens nothing, so rows have seven places. Row 1 has no record
    // and is filled with empty cells. An empty formula text counts as nothing, and 1e20, whole but
    // beyond 64 bits, stays a real number.
    EXPECT_EQ(show(decoder->tables().front().second),
              "r3.5|r123.45|i7|'inline'|'one'|true|'#DIV/0!'\n"
              "-|-|-|-|-|-|-\n"
              "r100000000000000000000.0|'fx'|false|'#N/A'|-|r-0.1|'Grüße 😀 漢字'\n");
}

// The same workbook read as tables and turned into sheets, or turned into sheets as it is read.
TEST(XlsbDecoder, SheetsOutputGivesTheSheetsOfTheTables) {
    // Style 0 is the builder's own format, so the styles a test adds count from 1: style 1 here is
    // number format 14, a date. Row 3 gives column 2 before column 0, and rows 0 and 2 are left as
    // gaps.
    const std::string cells = xlsbRow(1) + xlsbText(0, " padded\ttext ") + xlsbSharedString(1, 0) + xlsbRow(3) +
                              xlsbNumber(2, 44000, 1) + xlsbBool(0, false);
    XlsbStyleRecords styles;
    styles.xfs = {xlsbXf(14)};
    const std::string file = makeXlsb(oneSheet(cells, styles, {"  shared  "}));
    OrderedMap<Sheet> fromTables;
    // Kept in a variable because the loop below reads through it: a temporary in the loop's header
    // would end before the first table is visited.
    const test::Decoded decoded = decode(file);
    for (const auto& [name, table] : decoded.tables()) fromTables.put(name, test::toSheet(table));
    OrderedMap<Sheet> asRead = test::decodeSheets(file);
    ASSERT_EQ(fromTables.size(), 1u);
    ASSERT_EQ(asRead.size(), 1u);
    EXPECT_EQ(show(fromTables.front().second), show(asRead.front().second));
    EXPECT_EQ(fromTables.front().second.style, asRead.front().second.style);
    EXPECT_EQ(show(asRead.front().second), "||\npadded&tab;text|shared|\n||\nfalse||2020-06-18T00:00:00.000\n");
}

TEST(XlsbDecoder, NumbersReadByTheirFormats) {
    XlsbStyleRecords styles;
    styles.formats = {xlsbFormat(164, "yyyy-mm-dd"), xlsbFormat(165, "hh:mm:ss"), xlsbFormat(166, "0.0"),
                      xlsbFormat(167, "@")};
    styles.xfs = {xlsbXf(14), xlsbXf(164), xlsbXf(165), xlsbXf(166), xlsbXf(167), xlsbXf(2)};
    // Styles 1 to 6 are the formats above in order, and 99 lies beyond them. Whole 2 under "0.0"
    // comes out as the text '2' and 12.25 under "@" as text too, while 3 stays a whole number both
    // under id 2 and under the unknown style.
    const std::string cells = xlsbRow(0) + xlsbNumber(0, 45000.5, 1) + xlsbNumber(1, 45000.5, 2) +
                              xlsbNumber(2, 0.75, 3) + xlsbNumber(3, 2, 4) + xlsbNumber(4, 12.25, 5) +
                              xlsbNumber(5, 3, 6) + xlsbNumber(6, 3, 99);
    EXPECT_EQ(show(decode(makeXlsb(oneSheet(cells, styles)))->tables().front().second),
              "'2023-03-15T12:00:00.000'|'2023-03-15T12:00:00.000'|'18:00:00'|'2'|'12.25'|i3|i3\n");
    XlsbBook from1904 = oneSheet(xlsbRow(0) + xlsbNumber(0, 0, 1), styles);
    from1904.date1904 = true;
    EXPECT_EQ(show(decode(makeXlsb(from1904))->tables().front().second), "'1904-01-01T00:00:00.000'\n");
}

// Read as shown, numbers, texts and truth values go through the cell format's number format, as in XLSX.
TEST(XlsbDecoder, ShownValuesThroughTheCellFormats) {
    XlsbStyleRecords styles;
    styles.formats = {xlsbFormat(164, "0.0%"), xlsbFormat(165, "\"<\"@\">\""), xlsbFormat(166, "d-mmm-yy h:mm")};
    styles.xfs = {xlsbXf(164), xlsbXf(165), xlsbXf(14), xlsbXf(166)};
    // 1.1 + 0.1 is 1.2000000000000002 as a double and shows as 1.2 under General. Error codes pass
    // through "<"@">" unchanged, and TRUE ignores the percent format. In row 1, 0.25 is a quarter
    // of day 0: "0-Jan-00 6:00".
    const std::string cells = xlsbRow(0) + xlsbNumber(0, 0.125, 1) + xlsbText(1, "t", 2) + xlsbSharedString(2, 0, 2) +
                              xlsbFormulaText(3, "fx", 2) + xlsbBool(4, true, 1) + xlsbError(5, 0x07, 2) +
                              xlsbNumber(6, 45000, 3) + xlsbRk(7, (7u << 2) | 0x2, 99) + xlsbNumber(8, 1.1 + 0.1) +
                              xlsbFormulaBool(9, false) + xlsbRow(1) + xlsbNumber(0, 0.25, 4);
    const ReadOptions shown = test::shownOptions();
    EXPECT_EQ(show(test::decodeSheets(makeXlsb(oneSheet(cells, styles, {"  s  "})), {}, shown).front().second),
              "12.5%|<t>|< s >|<fx>|TRUE|#DIV/0!|3/15/2023|7|1.2|FALSE\n0-Jan-00 6:00|||||||||\n");
    XlsbBook from1904 = oneSheet(xlsbRow(0) + xlsbNumber(0, 1.5, 4), styles);
    from1904.date1904 = true;
    EXPECT_EQ(show(test::decodeSheets(makeXlsb(from1904), {}, shown).front().second), "2-Jan-04 12:00\n");
}

TEST(XlsbDecoder, BackgroundsAsShown) {
    XlsbStyleRecords styles;
    // The file's palette holds one odd colour in all 64 places, so FF123456 for index 10 can come
    // only from the file and not from the built-in palette.
    styles.colours.assign(64, xlsbIndexedColour(0x123456));
    styles.fills = {xlsbFill(1, xlsbRgb(0xFF0000)),
                    xlsbFill(1, xlsbIndexed(10)),
                    xlsbFill(3, xlsbRgb(0x00FF00), xlsbRgb(0x0000FF)),
                    xlsbFill(0x28, xlsbRgb(0xABCDEF), xlsbRgb(0x000000)),
                    xlsbFill(1, xlsbIndexed(64)),
                    xlsbFill(1, xlsbTheme(4))};
    // Two fills of the builder come first, so the six given here have the indexes 2 to 7, used by
    // styles 1 to 6. The eight cells below take styles 0 to 7: style 0 is white, and 7, one past
    // the last format, leaves the cell without a style.
    for (std::uint16_t fill = 2; fill < 8; ++fill) styles.xfs.push_back(xlsbXf(0, fill));
    std::string cells = xlsbRow(0);
    for (std::uint32_t c = 0; c < 8; ++c) cells += xlsbNumber(c, 1, c);
    EXPECT_EQ(showBackgrounds(decode(makeXlsb(oneSheet(cells, styles)))->tables().front().second),
              "FFFFFFFF|FFFF0000|FF123456|FF0000FF|FFABCDEF|FF000000|FFFFFFFF|0\n");
}

TEST(XlsbDecoder, KeepsSheetStatesMergedCellsAndHiddenRowsAndColumns) {
    XlsbBook book;
    book.sheets = {{"Shown", xlsbRow(0) + xlsbNumber(0, 1) + xlsbRow(2, true) + xlsbNumber(1, 2),
                    xlsbMergeCell(0, 1, 0, 2), 0, xlsbHiddenColumns(3, 4)},
                   {"Hidden", xlsbRow(0) + xlsbNumber(0, 1), "", 1},
                   {"Very hidden", "", "", 2}};
    // The decoder's type is named here rather than chosen from the file, which is what makes the
    // static_cast below valid. The entries and layouts are not part of the common decoder
    // interface used elsewhere.
    const test::Decoded decoded = test::decodeTablesWith<XlsbDecoder>(makeXlsb(book));
    const auto& decoder = static_cast<const XlsbDecoder&>(*decoded.decoder);
    ASSERT_EQ(decoder.sheetEntries().size(), 3u);
    EXPECT_EQ(decoder.sheetEntries()[0].state, XlsbSheetState::visible);
    EXPECT_EQ(decoder.sheetEntries()[1].state, XlsbSheetState::hidden);
    EXPECT_EQ(decoder.sheetEntries()[2].state, XlsbSheetState::veryHidden);
    EXPECT_EQ(decoded.tables().size(), 3u);
    const XlsbSheetLayout& layout = *decoder.layouts().find("Shown");
    ASSERT_EQ(layout.merged.size(), 1u);
    EXPECT_EQ(layout.merged[0].lastRow, 1u);
    EXPECT_EQ(layout.merged[0].lastColumn, 2u);
    EXPECT_EQ(layout.hiddenRows, std::vector<std::uint32_t>{2});
    ASSERT_EQ(layout.hiddenColumns.size(), 1u);
    EXPECT_EQ(layout.hiddenColumns[0], std::make_pair(3u, 4u));

    // Read as shown: the hidden sheets left out, A1 filling A1:C2, the hidden row 3 left out.
    ReadOptions shown;
    shown.skipHidden = true;
    shown.fillMerged = true;
    // Only "Shown" is left. Its merged A1:C2 gives two rows of three cells holding 1, and row
    // index 2, hidden, goes together with its value 2.
    const test::Decoded asShown = test::decodeTables(makeXlsb(book), {}, shown);
    ASSERT_EQ(asShown.tables().size(), 1u);
    EXPECT_EQ(asShown.tables().front().first, "Shown");
    EXPECT_EQ(show(asShown.tables().front().second), "i1|i1|i1\ni1|i1|i1\n");
}

// A package is a binary workbook by its workbook.bin part, whatever the file's name says.
TEST(XlsbDecoder, RecognisedByItsWorkbookPart) {
    testing::TempDir dir;
    const std::string file = makeXlsb(oneSheet(xlsbRow(0) + xlsbText(0, "found")));
    for (const char* name : {"book.xlsb", "book.xlsx", "BOOK.XLSB"}) {
        Spreadsheet workbook{File(dir.write(name, file))};
        workbook.readSync();
        EXPECT_EQ(workbook.getSheet("S")->data, std::vector<Row>{{"found"}}) << name;
    }
}

TEST(XlsbDecoder, EncryptedWorkbookGivesThePasswordMessage) {
    std::ifstream in(std::string(KELVO_TEST_DATA_DIR) + "/xlsb/encrypted_excel.xlsb", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A fixture that cannot be opened reads as an empty string; stopping here keeps that apart
    // from a wrong message.
    ASSERT_FALSE(file.empty());
    EXPECT_THAT(errorOf(file), ::testing::HasSubstr("an encrypted workbook (\"EncryptedPackage\")"));
    testing::TempDir dir;
    // The same file through the public class: there the failure must be an Error with the code for
    // encrypted files and a message meant for users. Reaching ADD_FAILURE means that nothing was
    // thrown.
    try {
        Spreadsheet{File(dir.write("book.xlsb", file))}.readSync();
        ADD_FAILURE() << "read";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), ErrorCode::encrypted);
        EXPECT_THAT(error.what(), ::testing::HasSubstr("is protected with a password"));
    }
}

struct Hostile {
    const char* name;
    std::string file;
    const char* message;  // a part of the error's message
};

void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.name; }

// Replaces the bytes of a part the book already has. A name that matches no part changes nothing,
// and the case then fails because the sound package is read.
std::string withPart(const XlsbBook& book, const std::string& name, const std::string& bytes) {
    std::vector<std::pair<std::string, std::string>> parts = xlsbParts(book);
    for (auto& [partName, data] : parts)
        if (partName == name) data = bytes;
    return makeZip(parts);
}

std::string sheetPart(const std::string& records) {
    return withPart(oneSheet(""), "xl/worksheets/sheet1.bin", records);
}

std::vector<Hostile> hostileCases() {
    XlsbBook twice;
    twice.sheets = {{"A", ""}, {"B", ""}};
    // Both sheets are made to name sheet1.bin by rewriting the second relationship; the
    // replacement is as long as what it replaces.
    std::vector<std::pair<std::string, std::string>> parts = xlsbParts(twice);
    for (auto& [name, data] : parts) {
        if (name == "xl/_rels/workbook.bin.rels") {
            const std::string from = "worksheets/sheet2.bin";
            data.replace(data.find(from), from.size(), "worksheets/sheet1.bin");
        }
    }
    // Builders count rows and columns from 0, messages from 1: xlsbRow(1048576) is reported as row
    // 1048577. Cases about a cell's content start with this row record, since a cell before any
    // row is an error of its own.
    const std::string row = xlsbRow(0);
    // A record starts with its type in one or two bytes and its size in one to four, seven bits a
    // byte, the top bit saying that another byte follows. "\x05\x7F" is type 5 with 127 bytes, of
    // which three are there; four "\xFF" ask for a fifth size byte, and a lone "\x85" for a second
    // type byte that never comes.
    return {
        {"record size past the part", sheetPart(row + std::string("\x05\x7F", 2) + "abc"),
         "record 5 of 127 bytes runs past the end of the part (3 bytes left)"},
        {"size that runs on past four bytes", sheetPart(std::string("\x05\xFF\xFF\xFF\xFF\x01", 6)),
         "the record size runs on past four bytes"},
        {"type that runs on past two bytes", sheetPart(std::string("\x85\x85\x01\x00", 4)),
         "the record type runs on past two bytes"},
        {"header cut short", sheetPart(row + std::string("\x85", 1)),
         "the record header runs past the end of the part"},
        {"cell record too short", sheetPart(row + xlsbRecord(5, xlsbU32(0) + xlsbU32(0) + "1234")),
         "a field needs 4 bytes at 12, the record has 12"},
        {"string longer than its record",
         sheetPart(row + xlsbRecord(6, xlsbU32(0) + xlsbU32(0) + xlsbU32(1000) + "ab")),
         "a string of 1000 characters runs past the record (2 bytes left)"},
        {"shared string longer than its record",
         withPart(oneSheet(""), "xl/sharedStrings.bin", xlsbRecord(19, std::string(1, '\0') + xlsbU32(0x7FFFFFFF))),
         "xl/sharedStrings.bin, record 19 at offset 0: a string of 2147483647 characters runs past the record"},
        {"rich runs that lie",
         withPart(oneSheet(""), "xl/sharedStrings.bin",
                  xlsbRecord(19, std::string(1, '\1') + xlsbWideString("a") + xlsbU32(1000) + "1234")),
         "shared string 0 has 1000 formatting runs, more than the record holds"},
        {"column spans that lie", sheetPart(xlsbRecord(0, xlsbU32(0) + std::string(9, '\0') + xlsbU32(17))),
         "row 1 declares 17 column spans, more than 16 or than the record holds"},
        {"gradient stops that lie",
         withPart(oneSheet(""), "xl/styles.bin", xlsbRecord(45, xlsbU32(0x28) + std::string(60, '\0') + xlsbU32(9))),
         "a gradient of 9 stops runs past the record (0 bytes left)"},
        {"row beyond the grid", sheetPart(xlsbRow(1048576)), "row 1048577 is beyond 1048576"},
        {"column beyond the grid", sheetPart(row + xlsbNumber(16384, 1)), "column 16385 is beyond 16384"},
        {"rows out of order", sheetPart(xlsbRow(5) + xlsbRow(4)), "row 5 comes after row 6: rows out of order"},
        {"cell before any row", sheetPart(xlsbNumber(0, 1)), "a cell record before any row record"},
        {"shared string beyond the table", sheetPart(row + xlsbSharedString(2, 0)),
         "cell C1: shared string index 0 is not in the table of 0 strings"},
        {"unknown error code", sheetPart(row + xlsbError(0, 0x99)), "cell A1: error code 153 is not known"},
        {"number that is not finite", sheetPart(row + xlsbNumber(0, std::numeric_limits<double>::infinity())),
         "the number is not finite"},
        {"two sheets on one part", makeZip(parts),
         "xl/workbook.bin: sheet 'B' names the worksheet part 'xl/worksheets/sheet1.bin' of an earlier sheet"},
        {"sheet without a relationship id",
         withPart(oneSheet(""), "xl/workbook.bin",
                  xlsbRecord(156, xlsbU32(0) + xlsbU32(1) + xlsbU32(0xFFFFFFFF) + xlsbWideString("S"))),
         "xl/workbook.bin: sheet 'S' without a relationship id"},
        {"workbook record too short", withPart(oneSheet(""), "xl/workbook.bin", xlsbRecord(156, xlsbU32(0))),
         "xl/workbook.bin, record 156 at offset 0: a field needs 4 bytes at 4"},
    };
}

class XlsbHostileTest : public ::testing::TestWithParam<Hostile> {};

TEST_P(XlsbHostileTest, RefusedWithAClearError) {
    EXPECT_THAT(errorOf(GetParam().file), ::testing::HasSubstr(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(Cases, XlsbHostileTest, ::testing::ValuesIn(hostileCases()), [](const auto& param) {
    std::string name = param.param.name;
    // gtest takes only letters, digits and underscores in a case name, and each name must be
    // unique, so two cases must not differ in punctuation alone. The cast is needed because
    // isalnum is undefined for negative char values.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

}  // namespace
}  // namespace kelvo
