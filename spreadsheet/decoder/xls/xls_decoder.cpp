#include "spreadsheet/decoder/xls/xls_decoder.h"

#include <stdexcept>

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
        for (const XlsSheetEntry& entry : _globals->sheets()) {
            SpreadsheetTable& table = _tables.put(entry.name, SpreadsheetTable());
            XlsSheetRows rows = readXlsSheet({*_globals, stream.bytes, _cellsSpent, _textRoom()}, entry, *sinkKind);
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
