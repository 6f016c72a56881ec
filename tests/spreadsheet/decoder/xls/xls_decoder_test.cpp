#include "spreadsheet/decoder/xls/xls_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/limits.h"
#include "core/numbers.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "spreadsheet/decoder/xls/container.h"
#include "spreadsheet/decoder/xls/records.h"
#include "spreadsheet/decoder/xls/sheet.h"
#include "tests/support/decoded.h"
#include "tests/support/xls_builder.h"

namespace kelvo {
namespace {

using test::biffCell;
using test::biffDefaultXfs;
using test::biffRecord;
using test::biffString;
using test::biffXf;
using test::f64le;
using test::makeXls;
using test::u16le;
using test::u32le;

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

std::string showBackgrounds(const SpreadsheetTable& table) {
    std::string shown;
    for (const CellStyleRow& styles : table.tableStyles) {
        for (std::size_t c = 0; c < styles.size(); ++c)
            shown += (c ? "|" : "") + (styles[c] ? styles[c]->background() : "0");
        shown += "\n";
    }
    return shown;
}

test::Decoded decode(const std::string& file, const detail::ReadTuning& tuning = {}) {
    return test::decodeTables(file, tuning);
}

// The one sheet "S" of a workbook with these globals after the default XFs, and these cell records.
std::shared_ptr<const SpreadsheetTable> decodeSheet(const std::string& cells, const std::string& globals = "") {
    auto decoded = std::make_shared<test::Decoded>(decode(makeXls(biffDefaultXfs() + globals, {{"S", cells}})));
    EXPECT_EQ(decoded->tables().size(), 1u);
    return {decoded, &decoded->tables().front().second};
}

std::string rk(std::uint32_t value) { return u32le(value); }

TEST(XlsDecoder, ReadsEachKindOfCellRecord) {
    const std::string sst = biffRecord(biff::kSst, u32le(1) + u32le(1) + biffString("shared") + "");
    const std::string cells =
        biffRecord(biff::kNumber, biffCell(0, 0, 16) + f64le(3.5)) +
        biffRecord(biff::kNumber, biffCell(0, 1, 16) + f64le(3.0)) +
        biffRecord(biff::kRk, biffCell(0, 2, 16) + rk((1234u << 2) | 2)) +  // whole
        biffRecord(biff::kRk, biffCell(0, 3, 16) + rk((1234u << 2) | 3)) +  // whole / 100
        biffRecord(biff::kRk, biffCell(0, 4, 16) + rk(0x3FF80000)) +        // 1.5, high half
        biffRecord(biff::kRk, biffCell(0, 5, 16) + rk(static_cast<std::uint32_t>(-7 * 4) | 2)) +
        biffRecord(biff::kMulRk,
                   u16le(1) + u16le(1) + u16le(16) + rk((5u << 2) | 2) + u16le(16) + rk((6u << 2) | 2) + u16le(2)) +
        biffRecord(biff::kBlank, biffCell(1, 4, 16)) +
        biffRecord(biff::kBoolErr, biffCell(2, 0, 16) + "\x01" + std::string(1, '\0')) +
        biffRecord(biff::kBoolErr, biffCell(2, 1, 16) + "\x07\x01") +
        biffRecord(biff::kLabel, biffCell(2, 2, 16) + biffString("label")) +
        biffRecord(biff::kLabelSst, biffCell(2, 3, 16) + u32le(0)) +
        biffRecord(biff::kLabel, biffCell(2, 4, 16) + biffString(u"\u00e9t\u00e9 \U0001F600")) +
        // FORMULA results: a number, a text in the following STRING record, a truth value, an error,
        // an empty text.
        biffRecord(biff::kFormula, biffCell(3, 0, 16) + f64le(2) + std::string(6, '\0')) +
        biffRecord(biff::kFormula, biffCell(3, 1, 16) + std::string("\0\0\0\0\0\0\xFF\xFF", 8) + std::string(6, '\0')) +
        biffRecord(biff::kString, biffString("ab")) +
        biffRecord(biff::kFormula, biffCell(3, 2, 16) + std::string("\1\0\1\0\0\0\xFF\xFF", 8) + std::string(6, '\0')) +
        biffRecord(biff::kFormula,
                   biffCell(3, 3, 16) + std::string("\2\0\x2A\0\0\0\xFF\xFF", 8) + std::string(6, '\0')) +
        biffRecord(biff::kFormula, biffCell(3, 4, 16) + std::string("\3\0\0\0\0\0\xFF\xFF", 8) + std::string(6, '\0')) +
        // FORMULA under its BIFF3 id, as some writers write it, in the BIFF8 layout and the shorter BIFF3 one.
        biffRecord(biff::kFormulaBiff3, biffCell(4, 0, 16) + f64le(5) + std::string(6, '\0')) +
        biffRecord(biff::kFormulaBiff3, biffCell(4, 1, 16) + std::string("\0\0\0\0\0\0\xFF\xFF", 8) + u16le(0)) +
        biffRecord(biff::kString, biffString("cd"));
    EXPECT_EQ(show(*decodeSheet(cells, sst)),
              "r3.5|i3|i1234|r12.34|r1.5|i-7\n"
              "-|i5|i6|-|-|-\n"
              "true|'#DIV/0!'|'label'|'shared'|'été 😀'|-\n"
              "i2|'ab'|true|'#N/A'|-|-\n"
              "i5|'cd'|-|-|-|-\n");
}

TEST(XlsDecoder, ReadsNumbersUnderTheirFormats) {
    // The code "@" goes on in a CONTINUE record, which starts with its own option byte.
    const std::string globals = biffRecord(biff::kFormat, u16le(164) + biffString("0.0")) +
                                biffRecord(biff::kFormat, u16le(165) + u16le(1) + '\0') +
                                biffRecord(biff::kContinue, std::string(1, '\0') + "@") + biffXf(14) + biffXf(21) +
                                biffXf(164) + biffXf(165);
    const std::string cells = biffRecord(biff::kNumber, biffCell(0, 0, 17) + f64le(45000)) +
                              biffRecord(biff::kNumber, biffCell(0, 1, 18) + f64le(0.5)) +
                              biffRecord(biff::kRk, biffCell(0, 2, 19) + rk((2u << 2) | 2)) +
                              biffRecord(biff::kNumber, biffCell(0, 3, 20) + f64le(0.1));
    EXPECT_EQ(show(*decodeSheet(cells, globals)), "'2023-03-15T00:00:00.000'|'12:00:00'|'2'|'0.1'\n");
    // DATEMODE 1: serial dates count from 1904.
    EXPECT_EQ(show(*decodeSheet(biffRecord(biff::kNumber, biffCell(0, 0, 17) + f64le(0)),
                                globals + biffRecord(biff::kDateMode, u16le(1)))),
              "'1904-01-01T00:00:00.000'\n");
}

TEST(XlsDecoder, ReadsSharedStringsAcrossContinueRecords) {
    // "abcdef" compressed, cut after "abc": the CONTINUE goes on in UTF-16. Then a rich string whose
    // runs reach into the next CONTINUE, and a string with a phonetic block.
    const std::string sst =
        biffRecord(biff::kSst, u32le(3) + u32le(3) + u16le(6) + '\0' + "abc") +
        biffRecord(biff::kContinue, std::string("\1d\0e\0f\0", 7) + u16le(2) + "\x08" + u16le(2) + "xy" + u32le(0)) +
        biffRecord(biff::kContinue, u32le(0) + u16le(1) + "\x04" + u32le(3) + "z" + "PPP");
    const std::string cells = biffRecord(biff::kLabelSst, biffCell(0, 0, 16) + u32le(0)) +
                              biffRecord(biff::kLabelSst, biffCell(0, 1, 16) + u32le(1)) +
                              biffRecord(biff::kLabelSst, biffCell(0, 2, 16) + u32le(2));
    EXPECT_EQ(show(*decodeSheet(cells, sst)), "'abcdef'|'xy'|'z'\n");
}

TEST(XlsDecoder, GivesEachCellTheBackgroundOfItsFill) {
    // PALETTE replaces colours 8 on; a solid fill takes its pattern colour, another pattern its
    // background colour; no fill is white.
    std::string palette = u16le(3);
    for (const char* rgb : {"\x11\x22\x33", "\x44\x55\x66", "\x77\x88\x99"}) palette += std::string(rgb, 3) + '\0';
    const std::string globals = biffXf(0, 1, 9) + biffXf(0, 1, 13) + biffXf(0, 3, 13, 10) + biffXf(0, 1, 64) +
                                biffRecord(biff::kPalette, palette);
    std::string cells;
    for (std::uint16_t c = 0; c < 5; ++c) cells += biffRecord(biff::kRk, biffCell(0, c, 16 + c) + rk(2));
    EXPECT_EQ(showBackgrounds(*decodeSheet(cells, globals)), "FFFFFFFF|FF445566|FFFFFF00|FF778899|FFFFFFFF\n");
}

TEST(XlsDecoder, ListsWorksheetsOnlyWithTrimmedNames) {
    test::Decoded decoder =
        decode(makeXls(biffDefaultXfs(), {{" One ", biffRecord(biff::kRk, biffCell(0, 0, 16) + rk(6))},
                                          {"Chart", "", 2},
                                          {"Two", biffRecord(biff::kRk, biffCell(1, 1, 16) + rk(10))}}));
    std::vector<std::string> names;
    for (const auto& [name, table] : decoder->tables()) names.push_back(name + ":" + show(table));
    EXPECT_EQ(names, (std::vector<std::string>{"One:i1\n", "Two:-|-\n-|i2\n"}));
}

TEST(XlsDecoder, ReadsBiff5TextsInTheirCodePage) {
    // BIFF5: a 16-bit count and bytes in the code page (1251, Cyrillic) for LABEL; XF records of 16 bytes.
    std::string xfs;
    for (int i = 0; i < 17; ++i) xfs += biffRecord(biff::kXf, std::string(16, '\0'));
    const std::string cells = biffRecord(biff::kLabel, biffCell(0, 0, 16) + u16le(3) + "\xEC\xE8\xF0") +
                              biffRecord(biff::kRk, biffCell(0, 1, 16) + rk((3u << 2) | 2));
    test::Decoded decoder =
        decode(makeXls(biffRecord(biff::kCodePage, u16le(1251)) + xfs, {{"\xCB\xE8\xF1\xF2", cells}}, true));
    ASSERT_EQ(decoder->tables().size(), 1u);
    EXPECT_EQ(decoder->tables().front().first, "Лист");
    EXPECT_EQ(show(decoder->tables().front().second), "'мир'|i3\n");
}

// Each sheet of the workbook read one way, with its backgrounds, or the error.
// The sheets with their rows handed on as they come, or with every cell placed on the grid first.
constexpr detail::ReadTuning kInRowOrder{};
constexpr detail::ReadTuning kPlaced{.rowsAsTheyCome = false};

std::string sheetsReadAs(const std::string& file, const detail::ReadTuning& reading) {
    try {
        const test::Decoded decoded = decode(file, reading);
        std::string out;
        for (const auto& [name, table] : decoded.tables()) out += name + "\n" + show(table) + showBackgrounds(table);
        return out;
    } catch (const std::runtime_error& error) {
        return std::string("error: ") + error.what();
    }
}

TEST(XlsDecoder, RowsReadInOrderEqualCellsPlacedOnTheGrid) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(KELVO_TEST_DATA_DIR) + "/xls")) {
        if (entry.path().extension() != ".xls") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GE(files.size(), 10u);
    // Cells out of order: a later row first, a cell before the row being filled, a cell replaced.
    files.push_back(makeXls(biffDefaultXfs(), {{"S", biffRecord(biff::kRk, biffCell(2, 1, 16) + rk(6)) +
                                                         biffRecord(biff::kRk, biffCell(0, 3, 16) + rk(10)) +
                                                         biffRecord(biff::kRk, biffCell(2, 0, 16) + rk(14)) +
                                                         biffRecord(biff::kRk, biffCell(2, 1, 16) + rk(18))}}));
    // An error after the cell out of order, and one before it.
    files.push_back(makeXls(biffDefaultXfs(), {{"S", biffRecord(biff::kRk, biffCell(2, 1, 16) + rk(6)) +
                                                         biffRecord(biff::kRk, biffCell(0, 3, 16) + rk(10)) +
                                                         biffRecord(biff::kRk, biffCell(0, 4, 99) + rk(10))}}));
    files.push_back(makeXls(biffDefaultXfs(), {{"S", biffRecord(biff::kRk, biffCell(2, 1, 99) + rk(6)) +
                                                         biffRecord(biff::kRk, biffCell(0, 3, 16) + rk(10))}}));
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(sheetsReadAs(files[i], kInRowOrder), sheetsReadAs(files[i], kPlaced)) << "file " << i;
    }
    EXPECT_EQ(sheetsReadAs(files[files.size() - 3], kInRowOrder),
              "S\n-|-|-|i2\n-|-|-|-\ni3|i4|-|-\n"
              "0|0|0|FFFFFFFF\n0|0|0|0\nFFFFFFFF|FFFFFFFF|0|0\n");
}

}  // namespace
}  // namespace kelvo
