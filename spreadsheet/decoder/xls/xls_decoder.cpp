/*
 * Decodes a whole binary workbook during construction. The workbook stream is taken out of the
 * file, its globals are parsed, and the listed sheets that are not skipped are read in turn and
 * passed to the sink. The byte ranges already read are carried from sheet to sheet, as are the
 * cells and text spent.
 */
#include "spreadsheet/decoder/xls/xls_decoder.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "spreadsheet/decoder/xls/container.h"
#include "spreadsheet/decoder/xls/sheet.h"

namespace kelvo {

XlsDecoder::XlsDecoder(std::string_view file, WorkbookSink& given, const detail::ReadTuning& tuning,
                       const ReadOptions& options)
    : SpreadsheetDecoder(options) {
    WorkbookSink& sheets = _sheetsFor(given);
    // Stays outside the try block, because the handler needs the stream's name.
    const XlsWorkbookStream stream = readXlsWorkbookStream(file);
    try {
        _globals = std::make_unique<XlsWorkbookGlobals>(stream.bytes);
        // Filled only when values are wanted as shown; otherwise the sheets get a null pointer. It
        // is declared outside the loop so that the sheets share it.
        std::optional<ShownFormats> shown;
        if (_options.values == CellValues::shown) {
            shown.emplace(_globals->formatIds(), _globals->formatCodes());
            _warn(shown->problems());
        }
        // Each record is read once at most: a sheet may neither start inside the records of the
        // globals or of a sheet read before, nor run into them. Sheets that share their records
        // would let a small file make work without end.
        std::vector<std::pair<std::size_t, std::size_t>> read{{0, _globals->end()}};
        for (const XlsSheetEntry& entry : _globals->sheets()) {
            if (_skipsSheet(entry.hidden)) continue;
            std::size_t end = stream.bytes.size();
            for (const auto& [first, last] : read) {
                if (entry.offset >= first && entry.offset < last) {
                    throw std::runtime_error("sheet '" + entry.name + "' starts at offset " +
                                             std::to_string(entry.offset) + ", inside records already read (" +
                                             std::to_string(first) + " to " + std::to_string(last) + ")");
                }
                // Cuts the sheet off at the nearest range that starts after it. With ranges 0 to
                // 500 and 2000 to 3000 read, a sheet at 900 may run up to 2000.
                if (first > entry.offset) end = std::min(end, first);
            }
            whileReading("sheet '" + entry.name + "'", [&] {
                XlsSheetRows rows = readXlsSheet(
                    {*_globals, stream.bytes, end, _cellsSpent, _textRoom(), shown ? &*shown : nullptr, _wantsLayout()},
                    entry, sheets, tuning.rowsAsTheyCome);
                read.emplace_back(entry.offset, rows.end);
                const std::int64_t cells = _addSheet(sheets, _distinctSheetName(entry.name), std::move(rows.rows),
                                                     rows.table.usedRows, rows.table.usedColumns, rows.layout);
                // Charged before the next sheet starts, since _cellsSpent and _textRoom() are
                // passed to readXlsSheet afresh for each one.
                _spendCells(cells);
                _spendText(rows.textBytes);
            });
        }
    } catch (const std::runtime_error& error) {
        failWithin(error, "stream \"" + stream.name + "\"");
    }
}

}  // namespace kelvo
