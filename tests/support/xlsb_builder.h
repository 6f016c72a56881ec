#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Builds binary workbooks (.xlsb) in memory: BIFF12 records, the parts made of them, and the package
// around them, so that tests, fuzz seeds and benchmarks need no binary fixtures and can damage them
// where they choose. The packages are complete enough for LibreOffice to read.
namespace kelvo::test {

// A record: its type and size as 7-bit variable-length integers, then its data.
std::string xlsbRecord(std::uint32_t type, std::string_view data = {});
std::string xlsbU16(std::uint16_t value);
std::string xlsbU32(std::uint32_t value);
std::string xlsbF64(double value);
// An XLWideString of a UTF-8 text: a count of UTF-16 code units, then the units.
std::string xlsbWideString(std::string_view utf8);

// A row header; `hidden` sets its hidden flag.
std::string xlsbRow(std::uint32_t row, bool hidden = false);
// Cell records of column `column` (from 0) in cell format `xf`.
std::string xlsbBlank(std::uint32_t column, std::uint32_t xf = 0);
std::string xlsbNumber(std::uint32_t column, double value, std::uint32_t xf = 0);
std::string xlsbRk(std::uint32_t column, std::uint32_t rk, std::uint32_t xf = 0);
std::string xlsbText(std::uint32_t column, std::string_view utf8, std::uint32_t xf = 0);
std::string xlsbSharedString(std::uint32_t column, std::uint32_t index, std::uint32_t xf = 0);
std::string xlsbBool(std::uint32_t column, bool value, std::uint32_t xf = 0);
std::string xlsbError(std::uint32_t column, std::uint8_t code, std::uint32_t xf = 0);
// Formula cells with their cached results; the formula itself is an empty token stream.
std::string xlsbFormulaNumber(std::uint32_t column, double value, std::uint32_t xf = 0);
std::string xlsbFormulaText(std::uint32_t column, std::string_view utf8, std::uint32_t xf = 0);
std::string xlsbFormulaBool(std::uint32_t column, bool value, std::uint32_t xf = 0);
std::string xlsbFormulaError(std::uint32_t column, std::uint8_t code, std::uint32_t xf = 0);
std::string xlsbMergeCell(std::uint32_t firstRow, std::uint32_t lastRow, std::uint32_t firstColumn,
                          std::uint32_t lastColumn);
std::string xlsbHiddenColumns(std::uint32_t first, std::uint32_t last);

// A BrtColor: 0 automatic, 1 indexed (`index`), 2 ARGB, 3 theme (`index`, with tint -32767 to 32767).
struct XlsbColour {
    std::uint8_t type = 0;
    std::uint8_t index = 0;
    std::int16_t tint = 0;
    std::uint32_t argb = 0xFF000000;
};
inline XlsbColour xlsbRgb(std::uint32_t rgb) { return {2, 0, 0, 0xFF000000 | rgb}; }
inline XlsbColour xlsbIndexed(std::uint8_t index) { return {1, index, 0, 0}; }
inline XlsbColour xlsbTheme(std::uint8_t index, std::int16_t tint = 0) { return {3, index, tint, 0}; }

// Styles part records: a fill (pattern 0 none, 1 solid, 0x28 a gradient from `foreground` to
// `background`), a cell format, a number format, a palette entry.
std::string xlsbFill(std::uint32_t pattern, XlsbColour foreground = {}, XlsbColour background = {});
std::string xlsbXf(std::uint16_t formatId, std::uint16_t fill = 0);
std::string xlsbFormat(std::uint16_t id, std::string_view code);
std::string xlsbIndexedColour(std::uint32_t rgb);

struct XlsbStyleRecords {
    std::vector<std::string> formats;  // xlsbFormat records
    std::vector<std::string> colours;  // xlsbIndexedColour records
    // The fills after the two every workbook has (none, and the 12.5% gray pattern).
    std::vector<std::string> fills;
    std::vector<std::string> xfs;  // cell formats after XF 0 (General, no fill)
};
// A whole styles part: fonts, fills, borders, the cell style format, the cell formats, the style.
std::string xlsbStylesPart(const XlsbStyleRecords& book);

struct XlsbSheetParts {
    XlsbSheetParts(std::string sheetName, std::string sheetCells = {}, std::string sheetLayout = {},
                   std::uint32_t sheetState = 0, std::string sheetColumns = {})
        : name(std::move(sheetName)),
          cells(std::move(sheetCells)),
          layout(std::move(sheetLayout)),
          state(sheetState),
          columns(std::move(sheetColumns)) {}

    std::string name;
    std::string cells;        // rows and cells, inside the sheet data
    std::string layout;       // records after the sheet data (merged cells)
    std::uint32_t state = 0;  // 0 visible, 1 hidden, 2 very hidden
    std::string columns;      // column records, before the sheet data
};

struct XlsbBook {
    std::vector<XlsbSheetParts> sheets;
    std::vector<std::string> sharedStrings;
    XlsbStyleRecords styles;
    bool date1904 = false;
};

// The parts of the package, in order: content types, relationships, workbook, styles, shared
// strings, sheets (xl/worksheets/sheetN.bin); for tests that change one before packing.
std::vector<std::pair<std::string, std::string>> xlsbParts(const XlsbBook& book);
// The parts packed into a ZIP archive.
std::string makeXlsb(const XlsbBook& book);

}  // namespace kelvo::test
