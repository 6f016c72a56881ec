#include "spreadsheet/decoder/spreadsheet_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kelvo {
namespace {

// Opens the frame's protected helpers to the tests; never instantiated.
struct Frame : SpreadsheetDecoder {
    using SpreadsheetDecoder::_countFilledColumn;
    using SpreadsheetDecoder::_countFilledRow;
    using SpreadsheetDecoder::_isEmptyRow;
    using SpreadsheetDecoder::_isNotEmptyRow;
    using SpreadsheetDecoder::_normalizeTable;
};

// Fills a table the way a decoder does: values appended one by one, then the row.
void appendRow(SpreadsheetTable& table, const ValueRow& values, const CellStyleRow& styles = {}) {
    ValueRow row;
    for (const CellValue& value : values) {
        row.push_back(value);
        Frame::_countFilledColumn(table, row, row.back());
    }
    table.tableRows.push_back(row);
    table.tableStyles.push_back(styles);
    Frame::_countFilledRow(table, table.tableRows.back());
}

TEST(SpreadsheetDecoderFrame, CellReferences) {
    struct Case {
        const char* reference;
        std::int64_t column;
        std::int64_t row;
    };
    for (const Case& c : {Case{"B3", 2, 3}, Case{"Z9", 26, 9}, Case{"AA10", 27, 10}, Case{"ab12", 28, 12},
                          Case{"ZZ1", 702, 1}, Case{"AAA1", 703, 1}, Case{"XFD1048576", 16384, 1048576},
                          Case{"12", 0, 12}, Case{"A0", 1, 0}, Case{"A-5", 1, -5}, Case{"A+1", 1, 1}}) {
        EXPECT_EQ(SpreadsheetDecoder::cellCoordsFromCellId(c.reference), std::make_pair(c.column, c.row))
            << c.reference;
    }
    for (const char* bad : {"A1B", "$A$1", "A", "", "A 1", "1A", "A1.0",
                            "\xC3\x9C"
                            "1",
                            "A99999999999999999999"}) {
        EXPECT_THROW(SpreadsheetDecoder::cellCoordsFromCellId(bad), std::runtime_error) << bad;
    }
    EXPECT_EQ(SpreadsheetDecoder::lettersToNumeric(""), 0);
    EXPECT_EQ(SpreadsheetDecoder::lettersToNumeric("?"), 1);  // any other character counts as A
    EXPECT_EQ(SpreadsheetDecoder::lettersToNumeric("a?"), 27);
    EXPECT_EQ(SpreadsheetDecoder::lettersToNumeric(std::string(20, 'Z')), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(SpreadsheetDecoder::_letterOnly(U'q'), U'Q');
    EXPECT_EQ(SpreadsheetDecoder::_letterOnly(U'\u00E9'), 0u);
}

TEST(SpreadsheetDecoderFrame, ValueTexts) {
    struct Case {
        CellValue value;
        const char* text;
    };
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
    appendRow(table, {std::monostate{}, std::monostate{}, std::monostate{}});
    EXPECT_EQ(table.usedRows, 0);
    EXPECT_EQ(table.usedColumns, 0);
    appendRow(table, {std::monostate{}, std::string(), std::monostate{}});
    EXPECT_EQ(table.usedRows, 2);
    EXPECT_EQ(table.usedColumns, 2);
    appendRow(table, {std::int64_t{1}});
    EXPECT_EQ(table.usedRows, 3);
    EXPECT_EQ(table.usedColumns, 2);  // never lowered
    appendRow(table, {});
    EXPECT_EQ(table.usedRows, 3);
}

TEST(SpreadsheetDecoderFrame, NormalisingCutsAndPads) {
    CellStyle red("FF000000", "FFFF0000");
    SpreadsheetTable table;
    appendRow(table, {std::monostate{}, std::int64_t{1}, std::monostate{}, std::monostate{}},
              {nullptr, &red, &red, &red});
    appendRow(table, {std::monostate{}}, {});
    appendRow(table, {std::string("x"), std::monostate{}}, {&red});
    appendRow(table, {std::monostate{}}, {&red});
    Frame::_normalizeTable(table);
    ASSERT_EQ(table.usedRows, 3);
    ASSERT_EQ(table.usedColumns, 2);
    EXPECT_EQ(table.tableRows, (std::vector<ValueRow>{{std::monostate{}, std::int64_t{1}},
                                                      {std::monostate{}, std::monostate{}},
                                                      {std::string("x"), std::monostate{}}}));
    EXPECT_EQ(table.tableStyles, (std::vector<CellStyleRow>{{nullptr, &red}, {nullptr, nullptr}, {&red, nullptr}}));

    SpreadsheetTable empty;
    appendRow(empty, {std::monostate{}}, {&red});
    appendRow(empty, {}, {});
    Frame::_normalizeTable(empty);
    EXPECT_TRUE(empty.tableRows.empty());
    EXPECT_TRUE(empty.tableStyles.empty());
}

TEST(SpreadsheetDecoderFrame, TablesBecomeSheetsWithStyles) {
    CellStyle yellow("FF000000", "FFFFFF00");
    CellStyle odd("null", "gray125");
    SpreadsheetTable table;
    // The only value sits in the fifth row and third column.
    for (int i = 0; i < 4; ++i) appendRow(table, {}, {});
    appendRow(table, {std::monostate{}, std::monostate{}, 2.0}, {&odd, nullptr, &yellow});
    Frame::_normalizeTable(table);
    Sheet sheet = SpreadsheetDecoder::toSheet(std::move(table));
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

    SpreadsheetTable mixed;
    appendRow(mixed, {std::int64_t{42}, 42.0, 0.1, true, std::string("a\tb")});
    Frame::_normalizeTable(mixed);
    EXPECT_EQ(SpreadsheetDecoder::toSheet(std::move(mixed)).data,
              (std::vector<Row>{{"42", "42.0", "0.1", "true", "a&tab;b"}}));

    SpreadsheetTable nothing;
    appendRow(nothing, {std::monostate{}});
    Frame::_normalizeTable(nothing);
    EXPECT_TRUE(SpreadsheetDecoder::toSheet(std::move(nothing)).data.empty());
}

}  // namespace
}  // namespace kelvo
