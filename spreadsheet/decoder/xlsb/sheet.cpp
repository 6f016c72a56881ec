#include "spreadsheet/decoder/xlsb/sheet.h"

#include <bit>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "core/cell_text.h"
#include "core/limits.h"
#include "core/numbers.h"
#include "kelvo/error.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "spreadsheet/decoder/xlsb/records.h"

namespace kelvo {
namespace {

constexpr std::uint8_t kHiddenRow = 0x10;      // fDyZero, in the row header's twelfth byte
constexpr std::uint16_t kHiddenColumn = 0x01;  // fHidden, in the column record's flags
constexpr std::uint32_t kMaxColumnSpans = 16;

// The error texts of error cells, as the cells show them.
std::optional<std::string_view> errorText(std::uint8_t code) {
    switch (code) {
        case 0x00:
            return "#NULL!";
        case 0x07:
            return "#DIV/0!";
        case 0x0F:
            return "#VALUE!";
        case 0x17:
            return "#REF!";
        case 0x1D:
            return "#NAME?";
        case 0x24:
            return "#NUM!";
        case 0x2A:
            return "#N/A";
        case 0x2B:
            return "#GETTING_DATA";
        default:
            return std::nullopt;
    }
}

// An RK number: 30 bits of a whole number or of a double's high half, divided by 100 when bit 0 says so.
double rkValue(std::uint32_t rk) {
    double value = 0;
    if ((rk & 0x02) != 0) {
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        value = std::bit_cast<double>(static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32);
    }
    return (rk & 0x01) != 0 ? value / 100 : value;
}

// Reads a worksheet's records in order: each row goes to the sink once the next row header comes.
class SheetReader {
public:
    SheetReader(const XlsbSheetContext& context, const std::string& partName, XlsbSheetRows& result)
        : _context(context),
          _partName(partName),
          _result(result),
          _sink(*result.rows),
          _clean(_sink.wantsCleanTexts()) {}

    void read(std::string_view part);

private:
    [[noreturn]] void _failCell(std::size_t column, const std::string& why) const {
        const std::string place = _partName + ", cell " +
                                  SpreadsheetDecoder::columnLetters(static_cast<int64_t>(column) + 1) +
                                  std::to_string(*_row + 1);
        throw Error(ErrorCode::invalidContent, place + ": " + why, {}, place);
    }

    void _readRecord(const XlsbRecord& record);
    void _rowHeader(XlsbFields& fields);
    void _number(std::size_t column, std::size_t xf, double value);
    // A text value; texts for sheet rows are cleaned here, unless known to need no cleaning.
    void _text(std::size_t column, std::size_t xf, std::string text, bool knownClean = false);
    // A text cell's value (not an error's): read as shown, through the cell format's text section
    // when it has one.
    void _textValue(std::size_t column, std::size_t xf, std::string text, bool knownClean = false);
    void _truth(std::size_t column, std::size_t xf, bool value);
    void _store(std::size_t column, std::size_t xf, CellValue value);
    // Hands the row being filled to the sink, when it holds a value.
    void _flushRow();

    const XlsbSheetContext& _context;
    const std::string& _partName;
    XlsbSheetRows& _result;
    RowSink& _sink;
    const bool _clean;
    std::optional<std::size_t> _row;  // of the last row header
    ValueRow _rowValues;
    CellStyleRow _rowStyles;
    std::int64_t _cells = 0;       // the places of the rows stored
    std::uint64_t _textBytes = 0;  // of the texts stored
};

void SheetReader::read(std::string_view part) {
    XlsbRecordReader records(part, _partName);
    while (std::optional<XlsbRecord> record = records.next()) _readRecord(*record);
    _flushRow();
    _result.textBytes = _textBytes;
}

void SheetReader::_flushRow() {
    if (!_row) return;
    if (SpreadsheetDecoder::_isNotEmptyRow(_rowValues)) {
        SpreadsheetTable& table = _result.table;
        for (std::size_t c = _rowValues.size(); c-- > 0;) {
            if (!isNothing(_rowValues[c])) {
                table.usedColumns = std::max(table.usedColumns, static_cast<std::int64_t>(c + 1));
                break;
            }
        }
        _sink.addPlacesUpTo(*_row);
        _sink.addPlace();
        _sink.storeRow(_rowValues, _rowStyles);
        table.usedRows = static_cast<std::int64_t>(*_row + 1);
    }
    // A stored row may have been moved out or left for reuse.
    _rowValues.clear();
    _rowStyles.clear();
}

void SheetReader::_rowHeader(XlsbFields& fields) {
    const std::uint32_t row = fields.u32();
    if (row >= limits::kMaxRows) {
        fields.fail("row " + std::to_string(std::uint64_t{row} + 1) + " is beyond " + std::to_string(limits::kMaxRows));
    }
    if (_row && row < *_row) {
        fields.fail("row " + std::to_string(row + 1) + " comes after row " + std::to_string(*_row + 1) +
                    ": rows out of order");
    }
    fields.skip(4 + 2 + 1);  // the row's format, its height, and flags of its text
    if ((fields.u8() & kHiddenRow) != 0) _result.layout.hiddenRows.push_back(row);
    fields.skip(1);
    const std::uint32_t spans = fields.u32();
    if (spans > kMaxColumnSpans || spans > fields.left() / 8) {
        fields.fail("row " + std::to_string(row + 1) + " declares " + std::to_string(spans) +
                    " column spans, more than 16 or than the record holds");
    }
    if (!_row || row > *_row) {
        _flushRow();
        _row = row;
    }
}

void SheetReader::_readRecord(const XlsbRecord& record) {
    XlsbFields fields(record, _partName);
    if (record.type == brt::kRowHdr) {
        _rowHeader(fields);
        return;
    }
    if (record.type <= brt::kFmlaError || record.type == brt::kCellRString) {
        if (!_row) fields.fail("a cell record before any row record");
        const std::uint32_t column = fields.u32();
        if (column >= limits::kMaxColumns) {
            fields.fail("column " + std::to_string(std::uint64_t{column} + 1) + " is beyond " +
                        std::to_string(limits::kMaxColumns));
        }
        const std::size_t xf = fields.u32() & 0x00FFFFFF;
        switch (record.type) {
            case brt::kCellBlank:
                break;  // a format without a value: the cell stays empty, as in XLSX
            case brt::kCellRk:
                _number(column, xf, rkValue(fields.u32()));
                break;
            case brt::kCellReal:
            case brt::kFmlaNum:
                _number(column, xf, fields.f64());
                break;
            case brt::kCellBool:
            case brt::kFmlaBool:
                _truth(column, xf, fields.u8() != 0);
                break;
            case brt::kCellError:
            case brt::kFmlaError: {
                const std::uint8_t code = fields.u8();
                std::optional<std::string_view> text = errorText(code);
                if (!text) _failCell(column, "error code " + std::to_string(code) + " is not known");
                _text(column, xf, std::string(*text));
                break;
            }
            case brt::kCellSt:
                _textValue(column, xf, fields.wideString());
                break;
            case brt::kCellRString:
                fields.skip(1);  // which runs follow the text
                _textValue(column, xf, fields.wideString());
                break;
            case brt::kFmlaString: {
                std::string text = fields.wideString();
                // A formula without a text result keeps its place, without value, as in XLSX.
                if (text.empty()) {
                    _store(column, xf, CellValue());
                } else {
                    _textValue(column, xf, std::move(text));
                }
                break;
            }
            case brt::kCellIsst: {
                const std::uint32_t index = fields.u32();
                const StringTable& strings = _context.sharedStrings;
                if (index >= strings.size()) {
                    _failCell(column, "shared string index " + std::to_string(index) + " is not in the table of " +
                                          std::to_string(strings.size()) + " strings");
                }
                const bool clean = index < _context.sharedStringClean.size() && _context.sharedStringClean[index];
                _textValue(column, xf, std::string(strings[index]), clean);
                break;
            }
            default:
                break;
        }
        return;
    }
    if (record.type == brt::kMergeCell) {
        XlsbRange range;
        range.firstRow = fields.u32();
        range.lastRow = fields.u32();
        range.firstColumn = fields.u32();
        range.lastColumn = fields.u32();
        _result.layout.merged.push_back(range);
    } else if (record.type == brt::kColInfo) {
        const std::uint32_t first = fields.u32();
        const std::uint32_t last = fields.u32();
        fields.skip(8);  // the width and the format
        if ((fields.u16() & kHiddenColumn) != 0) _result.layout.hiddenColumns.emplace_back(first, last);
    }
}

void SheetReader::_number(std::size_t column, std::size_t xf, double value) {
    if (!std::isfinite(value)) _failCell(column, "the number is not finite");
    if (_context.shown != nullptr) {
        std::string text;
        _context.shown->of(static_cast<std::int64_t>(xf)).appendNumber(text, value, _context.dates);
        _text(column, xf, std::move(text));
        return;
    }
    const NumberKind kind = xf < _context.styles.xfCount() ? _context.styles.numberKind(xf) : NumberKind::number;
    // The value that the number's shortest text reads as, without the text: a whole number for a
    // whole one that such a text writes in plain digits, else the double it round-trips to.
    if (kind == NumberKind::number && (std::trunc(value) != value || std::fabs(value) < 1e15)) {
        if (std::trunc(value) == value) {
            _store(column, xf, static_cast<std::int64_t>(value));
        } else {
            _store(column, xf, value);
        }
        return;
    }
    CellValue cell;
    try {
        cell = numberCellValue(numberToText(value), kind, _context.dates);
    } catch (const std::runtime_error& error) {
        _failCell(column, error.what());
    }
    if (auto* text = std::get_if<std::string>(&cell)) {
        _text(column, xf, std::move(*text));
    } else {
        _store(column, xf, std::move(cell));
    }
}

void SheetReader::_text(std::size_t column, std::size_t xf, std::string text, bool knownClean) {
    SpreadsheetDecoder::_checkTextRoom(_context.textRoom, _textBytes, text.size());
    _textBytes += text.size();
    if (_clean && !knownClean) cleanCell(text);
    _store(column, xf, std::move(text));
}

void SheetReader::_textValue(std::size_t column, std::size_t xf, std::string text, bool knownClean) {
    if (_context.shown != nullptr) {
        const format::NumberFormat& format = _context.shown->of(static_cast<std::int64_t>(xf));
        if (format.hasTextSection()) {
            std::string shown;
            format.appendText(shown, text);
            _text(column, xf, std::move(shown));
            return;
        }
    }
    _text(column, xf, std::move(text), knownClean);
}

void SheetReader::_truth(std::size_t column, std::size_t xf, bool value) {
    if (_context.shown != nullptr) {
        _text(column, xf, value ? "TRUE" : "FALSE", true);
    } else {
        _store(column, xf, value);
    }
}

void SheetReader::_store(std::size_t column, std::size_t xf, CellValue value) {
    // Beyond the cell formats: a nothing-entry, as in XLSX.
    const CellStyleRef style = xf < _context.styles.xfCount() ? &_context.styles.cellStyle(xf) : nullptr;
    if (column >= _rowValues.size()) {
        const auto growth = static_cast<std::int64_t>(column + 1 - _rowValues.size());
        if (growth > limits::kMaxCells - _context.cellsSpent - _cells)
            _failCell(column, "the sheet holds more than " + std::to_string(limits::kMaxCells) + " cells");
        _cells += growth;
        // Cells mostly come one column after the other: each is appended in its place.
        _rowValues.resize(column);
        _rowStyles.resize(column, nullptr);
        _rowValues.push_back(std::move(value));
        _rowStyles.push_back(style);
        return;
    }
    _rowValues[column] = std::move(value);
    _rowStyles[column] = style;
}

}  // namespace

XlsbSheetRows readXlsbSheet(const XlsbSheetContext& context, std::string_view part, const std::string& partName,
                            const WorkbookSink& sheets) {
    XlsbSheetRows result;
    result.rows = sheets.newRows();
    SheetReader(context, partName, result).read(part);
    return result;
}

}  // namespace kelvo
