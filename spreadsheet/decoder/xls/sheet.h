#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "spreadsheet/decoder/row_sink.h"
#include "spreadsheet/decoder/sheet_layout.h"
#include "spreadsheet/decoder/shown_formats.h"
#include "spreadsheet/decoder/spreadsheet_table.h"
#include "spreadsheet/decoder/xls/workbook_globals.h"

namespace kelvo {

// What reading one worksheet may use: the workbook's globals, the stream, where the records that
// other substreams own begin after the sheet's start, and how much of the workbook's cell and text
// budgets earlier sheets have taken.
struct XlsSheetContext {
    const XlsWorkbookGlobals& globals;
    std::string_view stream;
    std::size_t end = 0;
    std::int64_t cellsSpent = 0;
    std::uint64_t textRoom = 0;
    // The compiled formats of the XF records when the cells are read as shown, else none.
    const ShownFormats* shown = nullptr;
    bool layout = false;  // whether hidden rows and columns and merged ranges are gathered
};

// The rows of one worksheet in a sink, the table's used rows and columns, and the bytes of text the
// rows hold (to be booked by the decoder).
struct XlsSheetRows {
    SpreadsheetTable table;
    std::unique_ptr<RowSink> rows;
    std::uint64_t textBytes = 0;
    std::size_t end = 0;  // the offset after the sheet's EOF record
    SheetLayout layout;   // gathered when the context asks for it
};

// Reads the worksheet substream that `sheet` names, from its BOF record to its EOF record, into a new
// sink of `sheets`. Cells may come in any order; a later record for the same cell replaces an earlier
// one. Throws std::runtime_error naming the sheet, and the cell or record, for records that reach
// `context.end`, for cells beyond the grid
// of 65,536 rows by 256 columns, indexes beyond the shared strings or XF records, records too short,
// and sheets beyond the budgets.
//
// Writers store a sheet's cells row by row, so the rows go to the sink as they come; a cell before the
// row being read makes the sheet be read again with every cell placed on a grid of the sheet first.
// Without `rowsAsTheyCome` it reads that way from the start (ReadTuning).
XlsSheetRows readXlsSheet(const XlsSheetContext& context, const XlsSheetEntry& sheet, const WorkbookSink& sheets,
                          bool rowsAsTheyCome = true);

}  // namespace kelvo
