#include "spreadsheet/decoder/xls/xls_decoder.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "spreadsheet/decoder/xls/container.h"
#include "spreadsheet/decoder/xls/sheet.h"

namespace kelvo {

XlsDecoder::XlsDecoder(std::string_view file, Output output) : _output(output) {
    const XlsWorkbookStream stream = readXlsWorkbookStream(file);
    std::unique_ptr<RowSink> sinkKind;
    if (_output == Output::sheets) {
        sinkKind = std::make_unique<SheetSink>();
    } else {
        sinkKind = std::make_unique<TableSink>();
    }
    try {
        _globals = std::make_unique<XlsWorkbookGlobals>(stream.bytes);
        // Each record is read once at most: a sheet may neither start inside the records of the
        // globals or of a sheet read before, nor run into them. Sheets that share their records
        // would let a small file make work without end.
        std::vector<std::pair<std::size_t, std::size_t>> read{{0, _globals->end()}};
        for (const XlsSheetEntry& entry : _globals->sheets()) {
            std::size_t end = stream.bytes.size();
            for (const auto& [first, last] : read) {
                if (entry.offset >= first && entry.offset < last) {
                    throw std::runtime_error("sheet '" + entry.name + "' starts at offset " +
                                             std::to_string(entry.offset) + ", inside records already read (" +
                                             std::to_string(first) + " to " + std::to_string(last) + ")");
                }
                if (first > entry.offset) end = std::min(end, first);
            }
            SpreadsheetTable& table = _tables.put(entry.name, SpreadsheetTable());
            XlsSheetRows rows =
                readXlsSheet({*_globals, stream.bytes, end, _cellsSpent, _textRoom()}, entry, *sinkKind);
            read.emplace_back(entry.offset, rows.end);
            table = std::move(rows.table);
            if (std::optional<Sheet> sheet = rows.rows->finish(table)) _sheets.put(entry.name, std::move(*sheet));
            _spendCells(table.usedRows * table.usedColumns);
            _spendText(rows.textBytes);
        }
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("stream \"" + stream.name + "\": " + error.what());
    }
}

OrderedMap<Sheet> XlsDecoder::releaseSheets() {
    if (_output != Output::sheets) return SpreadsheetDecoder::releaseSheets();
    _tables = {};
    return std::move(_sheets);
}

}  // namespace kelvo
