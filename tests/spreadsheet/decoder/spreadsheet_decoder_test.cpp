/*
 * Checks the parts shared by the spreadsheet decoders: turning cell ids and values into columns,
 * rows and texts, counting the used area of a table, and building the final sheet from rows.
 * appendRow feeds one row at a time through the counting helpers and a sink, so the counts gather
 * in a SpreadsheetTable while the rows gather in the sink. finished then hands those counts to the
 * sink, which cuts or pads the rows to them. The counts must therefore be complete before the
 * sheet is taken.
 */
#include "spreadsheet/decoder/spreadsheet_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "spreadsheet/sheet_sink.h"
#include "tests/support/decoded.h"

namespace kelvo {
namespace {

// Opens the frame's protected helpers to the tests; never instantiated.
struct Frame : SpreadsheetDecoder {
    using SpreadsheetDecoder::_countFilledColumn;
    using SpreadsheetDecoder::_countFilledRow;
    using SpreadsheetDecoder::_isEmptyRow;
    using SpreadsheetDecoder::_isNotEmptyRow;
};

// Places a row the way a decoder does: values appended one by one and counted, then the row stored.
void appendRow(SpreadsheetTable& table, RowSink& sink, const ValueRow& values, const CellStyleRow& styles = {}) {
    // The row grows value by value because the count is taken after each push, when the row ends
    // at the value being counted. For {nothing, empty text, nothing} the second call sees a row of
    // two, and usedColumns becomes 2.
    ValueRow row;
    for (const CellValue& value : values) {
        row.push_back(value);
        Frame::_countFilledColumn(table, row, row.back());
    }
    // The sink gets copies, so whatever storeRow does with them, row is still whole for
    // _countFilledRow below.
    ValueRow stored = row;
    CellStyleRow storedStyles = styles;
    sink.addPlace();
    sink.storeRow(stored, storedStyles);
    // rowCount() already includes this row, so the number passed counts from one. A second row
    // with a value lifts usedRows to 2 even when the first was empty.
    Frame::_countFilledRow(table, sink.rowCount(), row);
}

// The sheet the workbook model makes of the rows placed.
Sheet finished(SheetSink& sink, const SpreadsheetTable& table) {
    // The sink was given full rows, trailing empty cells included; only these counts tell it where
    // the sheet ends.
    sink.finish(table.usedRows, table.usedColumns);
    return sink.takeSheet();
}

TEST(SpreadsheetDecoderFrame, CellReferences) {
    struct Case {
        const char* reference;
        std::int64_t column;
        std::int64_t row;
    };
    // Letters work as digits in base 26 with A as 1: AA is 1 * 26 + 1 = 27, ZZ is 26 * 26 + 26 =
    // 702, XFD is 24 * 676 + 6 * 26 + 4 = 16384. Case does not matter, missing letters give column
    // 0, and the row may carry a sign.
    for (const Case& c : {Case{"B3", 2, 3}, Case{"Z9", 26, 9}, Case{"AA10", 27, 10}, Case{"ab12", 28, 12},
                          Case{"ZZ1", 702, 1}, Case{"AAA1", 703, 1}, Case{"XFD1048576", 16384, 1048576},
                          Case{"12", 0, 12}, Case{"A0", 1, 0}, Case{"A-5", 1, -5}, Case{"A+1", 1, 1}}) {
        EXPECT_EQ(SpreadsheetDecoder::cellCoordsFromCellId(c.reference), std::make_pair(c.column, c.row))
            << c.reference;
    }
    // Refused are digits and letters out of order, a missing row, anything between or after the
    // two parts, a letter outside ASCII, and a row number of 20 digits, which does not fit 64
    // bits.
    for (const char* bad : {"A1B", "$A$1", "A", "", "A 1", "1A", "A1.0",
                            "\xC3\x9C"
                            "1",
                            "A99999999999999999999"}) {
        EXPECT_THROW(SpreadsheetDecoder::cellCoordsFromCellId(bad), std::runtime_error) << bad;
    }
    EXPECT_EQ(SpreadsheetDecoder::lettersToNumeric(""), 0);
    EXPECT_EQ(SpreadsheetDecoder::lettersToNumeric("?"), 1);  // any other character counts as A
    EXPECT_EQ(SpreadsheetDecoder::lettersToNumeric("a?"), 27);
    // 26 to the power of 20 is far beyond 64 bits; the result stops at the largest value instead
    // of wrapping round.
    EXPECT_EQ(SpreadsheetDecoder::lettersToNumeric(std::string(20, 'Z')), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(SpreadsheetDecoder::_letterOnly(U'q'), U'Q');
    EXPECT_EQ(SpreadsheetDecoder::_letterOnly(U'\u00E9'), 0u);
}

TEST(SpreadsheetDecoderFrame, ValueTexts) {
    struct Case {
        CellValue value;
        const char* text;
    };
    // Texts pass through untouched, tabs and spaces included. A real number keeps its ".0", which
    // tells 42.0 from the whole number 42, and exponents are not padded with zeros.
    const std::vector<Case> cases = {
        {std::monostate{}, ""},
        {std::string(" a\tb "), " a\tb "},
        {std::int64_t{42}, "42"},
        {std::int64_t{-7}, "-7"},
        {42.0, "42.0"},
        {0.1, "0.1"},
        {-0.0, "-0.0"},
        {1e21, "1e+21"},
        {1e-7, "1e-7"},
        {std::nan(""), "NaN"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {true, "true"},
        {false, "false"},
    };
    for (const Case& c : cases) EXPECT_EQ(SpreadsheetDecoder::valueToText(c.value), c.text) << c.text;
}

TEST(SpreadsheetDecoderFrame, EmptyRowsAndCounting) {
    EXPECT_TRUE(Frame::_isEmptyRow({}));
    EXPECT_TRUE(Frame::_isEmptyRow({std::monostate{}, std::monostate{}}));
    EXPECT_FALSE(Frame::_isEmptyRow({std::monostate{}, std::string()}));  // empty text is a value
    EXPECT_TRUE(Frame::_isNotEmptyRow({false}));

    SpreadsheetTable table;
    test::TableSink sink;
    appendRow(table, sink, {std::monostate{}, std::monostate{}, std::monostate{}});
    EXPECT_EQ(table.usedRows, 0);
    EXPECT_EQ(table.usedColumns, 0);
    appendRow(table, sink, {std::monostate{}, std::string(), std::monostate{}});
    EXPECT_EQ(table.usedRows, 2);
    EXPECT_EQ(table.usedColumns, 2);
    appendRow(table, sink, {std::int64_t{1}});
    EXPECT_EQ(table.usedRows, 3);
    EXPECT_EQ(table.usedColumns, 2);  // never lowered
    appendRow(table, sink, {});
    EXPECT_EQ(table.usedRows, 3);
}

TEST(SheetSink, CutsAndPadsToTheValuesAndInternsStyles) {
    // Style rows hold pointers to this object, so it is declared before the sink and outlives it.
    CellStyle red("FF000000", "FFFF0000");
    SpreadsheetTable table;
    SheetSink sink;
    // Four cells, but the last value is in the second column, so the styles of columns three and
    // four must not widen the sheet.
    appendRow(table, sink, {std::monostate{}, std::int64_t{1}, std::monostate{}, std::monostate{}},
              {nullptr, &red, &red, &red});
    appendRow(table, sink, {std::monostate{}}, {});
    appendRow(table, sink, {std::string("x"), std::monostate{}}, {&red});
    // A style alone does not make a row used: usedRows stays 3 and this fourth row is cut off.
    appendRow(table, sink, {std::monostate{}}, {&red});
    const Sheet sheet = finished(sink, table);
    ASSERT_EQ(table.usedRows, 3);
    ASSERT_EQ(table.usedColumns, 2);
    EXPECT_EQ(sheet.data, (std::vector<Row>{{"", "1"}, {"", ""}, {"x", ""}}));
    const Style plain = Style::defaultStyle();
    const Style redStyle("FF000000", "FFFF0000", false, false);
    // A null pointer and a style row shorter than the sheet both end as the default style.
    EXPECT_EQ(sheet.style, (std::vector<StyleRow>{{plain, redStyle}, {plain, plain}, {redStyle, plain}}));

    SpreadsheetTable emptyTable;
    SheetSink empty;
    appendRow(emptyTable, empty, {std::monostate{}}, {&red});
    appendRow(emptyTable, empty, {}, {});
    const Sheet nothing = finished(empty, emptyTable);
    EXPECT_TRUE(nothing.data.empty());
    EXPECT_TRUE(nothing.style.empty());
}

TEST(SheetSink, RowsBecomeTextsWithStyles) {
    CellStyle yellow("FF000000", "FFFFFF00");
    // Colour texts that are no ARGB values must reach the sheet unchanged.
    CellStyle odd("null", "gray125");
    SpreadsheetTable table;
    SheetSink sink;
    // The only value sits in the fifth row and third column.
    for (int i = 0; i < 4; ++i) appendRow(table, sink, {}, {});
    // The four empty rows before this one are kept and padded to three columns, because usedRows
    // becomes 5 and usedColumns 3.
    appendRow(table, sink, {std::monostate{}, std::monostate{}, 2.0}, {&odd, nullptr, &yellow});
    const Sheet sheet = finished(sink, table);
    const Row empty{"", "", ""};
    EXPECT_EQ(sheet.data, (std::vector<Row>{empty, empty, empty, empty, {"", "", "2.0"}}));
    const Style plain = Style::defaultStyle();
    const StyleRow plainRow{plain, plain, plain};
    EXPECT_EQ(sheet.style, (std::vector<StyleRow>{plainRow,
                                                  plainRow,
                                                  plainRow,
                                                  plainRow,
                                                  {Style("null", "gray125", false, false), plain,
                                                   Style("FF000000", "FFFFFF00", false, false)}}));

    // Texts come cleaned from the readers; the sink makes texts of the other values.
    SpreadsheetTable mixedTable;
    // The text holds an entity that must come out as it went in, which shows that the sink does
    // not decode texts again.
    SheetSink mixed;
    appendRow(mixedTable, mixed, {std::int64_t{42}, 42.0, 0.1, true, std::string("a&tab;b")});
    EXPECT_EQ(finished(mixed, mixedTable).data, (std::vector<Row>{{"42", "42.0", "0.1", "true", "a&tab;b"}}));
}

}  // namespace
}  // namespace kelvo
