#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/string_table.h"
#include "spreadsheet/decoder/row_sink.h"
#include "spreadsheet/decoder/shown_formats.h"
#include "spreadsheet/decoder/spreadsheet_table.h"
#include "spreadsheet/decoder/xlsb/styles.h"

namespace kelvo {

// What reading one worksheet part may use: the styles, the shared strings (and whether each is
// known to need no cleaning), the date system, and how much of the workbook's cell and text budgets
// earlier sheets have taken.
struct XlsbSheetContext {
    const XlsbStyles& styles;
    const StringTable& sharedStrings;
    const std::vector<bool>& sharedStringClean;
    DateSystem dates = DateSystem::from1900;
    std::int64_t cellsSpent = 0;
    std::uint64_t textRoom = 0;
    // The compiled formats of the cell formats when the cells are read as shown, else none.
    const ShownFormats* shown = nullptr;
};

// A range of cells, counted from 0, first and last included.
struct XlsbRange {
    std::uint32_t firstRow = 0, lastRow = 0, firstColumn = 0, lastColumn = 0;
};

// What a worksheet says about its layout beside its cells, kept for the readings that show a sheet
// as it is shown: merged ranges, hidden rows and hidden column ranges.
struct XlsbSheetLayout {
    std::vector<XlsbRange> merged;
    std::vector<std::uint32_t> hiddenRows;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hiddenColumns;  // first and last
};

// The rows of one worksheet in a sink, the table's used rows and columns, the bytes of text the
// rows hold (to be booked by the decoder) and the sheet's layout.
struct XlsbSheetRows {
    SpreadsheetTable table;
    std::unique_ptr<RowSink> rows;
    std::uint64_t textBytes = 0;
    XlsbSheetLayout layout;
};

// Reads the worksheet part into a new sink of `sheets`, row by row as the rows come. Throws
// std::runtime_error naming the part and the record or cell for records that run past the part,
// fields past their record, a cell before any row, rows out of order, cells beyond 1,048,576 rows
// by 16,384 columns, shared string indexes beyond the table, unknown error codes, and sheets beyond
// the budgets. A cell format beyond the styles part reads as General, without colours.
XlsbSheetRows readXlsbSheet(const XlsbSheetContext& context, std::string_view part, const std::string& partName,
                            const WorkbookSink& sheets);

}  // namespace kelvo
