#include "spreadsheet/decoder/xls/sheet.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "core/cell_text.h"
#include "core/limits.h"
#include "core/numbers.h"
#include "kelvo/error.h"
#include "kelvo/sheet.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"

namespace kelvo {
namespace {

constexpr std::uint16_t kWorksheetSubstream = 0x0010;
constexpr std::size_t kGridRows = 65536;
constexpr std::size_t kGridColumns = 256;

// "A", "Z", "AA", "IV": the letters of a column counted from 0.
std::string columnLetters(std::size_t column) {
    std::string letters;
    for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters;
}

// The error texts of BOOLERR and FORMULA records, as the cells show them.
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

double doubleAt(const BiffRecord& record, std::size_t at) {
    std::uint64_t bits =
        static_cast<std::uint64_t>(record.u32(at)) | (static_cast<std::uint64_t>(record.u32(at + 4)) << 32);
    return std::bit_cast<double>(bits);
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

// Thrown by a reading in row order that meets a cell before the row it is filling.
struct OutOfOrder {};

// Reads a sheet's records in one of two ways. In row order, as writers store them, each row goes to
// the sink once a record of a later row comes; a cell before the row being filled ends that reading
// with OutOfOrder. Placed, every cell is put on a grid of the whole sheet first, in any order, and
// the rows go to the sink at the end. Both give the same rows, and the same errors up to the cell
// that is out of order.
class SheetReader {
public:
    SheetReader(const XlsSheetContext& context, const XlsSheetEntry& sheet, XlsSheetRows& result, bool inOrder)
        : _context(context),
          _globals(context.globals),
          _sheet(sheet),
          _result(result),
          _sink(*result.rows),
          _clean(_sink.wantsCleanTexts()),
          _inOrder(inOrder),
          _shown(context.shown) {}

    void read();

private:
    [[noreturn]] void _failRecord(const BiffRecord& record, const std::string& why) const {
        throw std::runtime_error("sheet '" + _sheet.name + "', record " + recordTypeText(record.type) + " at offset " +
                                 std::to_string(record.offset) + ": " + why);
    }
    [[noreturn]] void _failCell(std::size_t row, std::size_t column, const std::string& why) const {
        const std::string place =
            "sheet '" + _sheet.name + "', cell " + columnLetters(column) + std::to_string(row + 1);
        throw Error(ErrorCode::invalidContent, place + ": " + why, {}, place);
    }

    void _readRecord(const BiffRecord& record, BiffRecordReader& records);
    // ROW, COLINFO and MERGEDCELLS, for the layout.
    void _readLayoutRecord(const BiffRecord& record);
    // The place of a cell record's cell, checked against the grid; its XF index checked against the records.
    void _place(const BiffRecord& record, std::size_t row, std::size_t column, std::size_t xf);
    void _number(const BiffRecord& record, std::size_t row, std::size_t column, std::size_t xf, double value);
    // A text value; texts for sheet rows are cleaned here, unless known to need no cleaning.
    void _text(std::size_t row, std::size_t column, std::size_t xf, std::string text, bool knownClean = false);
    // A text cell's value (not an error's): read as shown, through the XF's text section when it has one.
    void _textValue(std::size_t row, std::size_t column, std::size_t xf, std::string text, bool knownClean = false);
    void _truth(std::size_t row, std::size_t column, std::size_t xf, bool value);
    void _store(std::size_t row, std::size_t column, std::size_t xf, CellValue value);
    std::string _labelText(const BiffRecord& record, std::size_t from) const;

    // In row order: hands the row being filled to the sink, when it holds a value.
    void _flushRow();

    const XlsSheetContext& _context;
    const XlsWorkbookGlobals& _globals;
    const XlsSheetEntry& _sheet;
    XlsSheetRows& _result;
    RowSink& _sink;
    const bool _clean;
    const bool _inOrder;
    const ShownFormats* const _shown;
    // In row order: the row being filled.
    std::optional<std::size_t> _row;
    ValueRow _rowValues;
    CellStyleRow _rowStyles;
    // Placed: every row of the sheet.
    std::vector<ValueRow> _values;
    std::vector<CellStyleRow> _styles;
    std::int64_t _cells = 0;       // the places of _values
    std::uint64_t _textBytes = 0;  // of the texts stored
    // A FORMULA whose string result follows in a STRING record.
    struct PendingString {
        std::size_t row, column, xf;
    };
    std::optional<PendingString> _pendingString;
};

void SheetReader::read() {
    BiffRecordReader records(_context.stream, _sheet.offset);
    std::optional<BiffRecord> bof = records.next();
    if (!bof || bof->type != biff::kBof || bof->data.size() < 4 || bof->u16(2) != kWorksheetSubstream) {
        throw std::runtime_error("sheet '" + _sheet.name + "': no worksheet BOF record at offset " +
                                 std::to_string(_sheet.offset));
    }
    int depth = 0;  // of substreams inside the sheet's own, such as embedded charts
    bool ended = false;
    while (std::optional<BiffRecord> record = records.next()) {
        if (records.offset() > _context.end) {
            _failRecord(*record, "the sheet's records run into those of another substream at offset " +
                                     std::to_string(_context.end));
        }
        if (record->type == biff::kBof) {
            ++depth;
        } else if (record->type == biff::kEof) {
            if (depth == 0) {
                ended = true;
                break;
            }
            --depth;
        } else if (depth == 0) {
            _readRecord(*record, records);
        }
    }
    if (!ended) throw std::runtime_error("sheet '" + _sheet.name + "': the records end without an EOF record");
    if (_pendingString)
        _failCell(_pendingString->row, _pendingString->column, "the formula's STRING record is missing");

    SpreadsheetTable& table = _result.table;
    if (_inOrder) {
        _flushRow();
    } else {
        for (std::size_t r = 0; r < _values.size(); ++r) {
            ValueRow& values = _values[r];
            _sink.addPlace();
            if (!SpreadsheetDecoder::_isNotEmptyRow(values)) continue;
            for (std::size_t c = 0; c < values.size(); ++c) {
                if (!isNothing(values[c]))
                    table.usedColumns = std::max(table.usedColumns, static_cast<std::int64_t>(c + 1));
            }
            table.usedRows = static_cast<std::int64_t>(r + 1);
            _sink.storeRow(values, _styles[r]);
        }
    }
    _result.textBytes = _textBytes;
    _result.end = records.offset();
}

void SheetReader::_flushRow() {
    if (!_row) return;
    if (SpreadsheetDecoder::_isNotEmptyRow(_rowValues)) {
        SpreadsheetTable& table = _result.table;
        for (std::size_t c = 0; c < _rowValues.size(); ++c) {
            if (!isNothing(_rowValues[c]))
                table.usedColumns = std::max(table.usedColumns, static_cast<std::int64_t>(c + 1));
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

// A record too short for its fields says nothing about the layout: the cells read on as they would.
void SheetReader::_readLayoutRecord(const BiffRecord& record) {
    SheetLayout& layout = _result.layout;
    const std::size_t size = record.data.size();
    switch (record.type) {
        case biff::kRow:
            // fDyZero: hidden, by hand or by a filter.
            if (size >= 16 && (record.u16(12) & 0x0020) != 0)
                layout.hiddenRows.push_back({record.u16(0), record.u16(0)});
            break;
        case biff::kColInfo:
            if (size >= 10 && (record.u16(8) & 0x0001) != 0)
                layout.hiddenColumns.push_back({record.u16(0), record.u16(2)});
            break;
        case biff::kMergedCells: {
            if (size < 2) break;
            const std::size_t count = std::min<std::size_t>(record.u16(0), (size - 2) / 8);
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t at = 2 + i * 8;
                layout.merged.push_back({record.u16(at), record.u16(at + 4), record.u16(at + 2), record.u16(at + 6)});
            }
            break;
        }
        default:
            break;
    }
}

void SheetReader::_readRecord(const BiffRecord& record, BiffRecordReader& records) {
    if (_context.layout) _readLayoutRecord(record);
    const bool biff8 = _globals.version() == BiffVersion::biff8;
    auto cellHeader = [&](std::size_t bytes, std::string_view what) {
        record.require(bytes, what);
        return std::array<std::size_t, 3>{record.u16(0), record.u16(2), record.u16(4)};
    };
    switch (record.type) {
        case biff::kNumber: {
            auto [row, column, xf] = cellHeader(14, "NUMBER");
            _number(record, row, column, xf, doubleAt(record, 6));
            break;
        }
        case biff::kRk: {
            auto [row, column, xf] = cellHeader(10, "RK");
            _number(record, row, column, xf, rkValue(record.u32(6)));
            break;
        }
        case biff::kMulRk: {
            record.require(6, "MULRK");
            const std::size_t row = record.u16(0);
            const std::size_t first = record.u16(2);
            const std::size_t count = (record.data.size() - 6) / 6;
            if (record.data.size() != 6 + 6 * count)
                _failRecord(record,
                            "MULRK of " + std::to_string(record.data.size()) + " bytes, not 6 a cell and 6 more");
            for (std::size_t i = 0; i < count; ++i)
                _number(record, row, first + i, record.u16(4 + 6 * i), rkValue(record.u32(6 + 6 * i)));
            break;
        }
        case biff::kLabelSst: {
            auto [row, column, xf] = cellHeader(10, "LABELSST");
            const std::uint32_t index = record.u32(6);
            _place(record, row, column, xf);
            const std::vector<std::string>& strings = _globals.sharedStrings();
            if (index >= strings.size()) {
                _failCell(row, column,
                          "shared string index " + std::to_string(index) + " is not in the table of " +
                              std::to_string(strings.size()) + " strings");
            }
            _textValue(row, column, xf, strings[index], _globals.sharedStringClean(index));
            break;
        }
        case biff::kLabel:
        case biff::kRString: {
            auto [row, column, xf] = cellHeader(8, record.type == biff::kLabel ? "LABEL" : "RSTRING");
            _place(record, row, column, xf);
            _textValue(row, column, xf, _labelText(record, 6));
            break;
        }
        case biff::kBoolErr: {
            auto [row, column, xf] = cellHeader(8, "BOOLERR");
            _place(record, row, column, xf);
            const std::uint8_t value = record.u8(6);
            if (record.u8(7) == 0) {
                _truth(row, column, xf, value != 0);
            } else if (std::optional<std::string_view> text = errorText(value)) {
                _text(row, column, xf, std::string(*text));
            } else {
                _failCell(row, column, "error code " + recordTypeText(value) + " is not known");
            }
            break;
        }
        case biff::kFormula:
        case biff::kFormulaBiff3: {
            // Only the header and the result are read: 14 bytes, which a record under the old id may
            // end after (its BIFF3 layout is shorter).
            auto [row, column, xf] = cellHeader(record.type == biff::kFormula ? 20 : 14, "FORMULA");
            _place(record, row, column, xf);
            _pendingString.reset();
            if (record.u16(12) != 0xFFFF) {
                _number(record, row, column, xf, doubleAt(record, 6));
                break;
            }
            const std::uint8_t kind = record.u8(6);
            const std::uint8_t value = record.u8(8);
            if (kind == 0) {
                _pendingString = PendingString{row, column, xf};
            } else if (kind == 1) {
                _truth(row, column, xf, value != 0);
            } else if (kind == 2) {
                std::optional<std::string_view> text = errorText(value);
                if (!text) _failCell(row, column, "error code " + recordTypeText(value) + " is not known");
                _text(row, column, xf, std::string(*text));
            } else if (kind == 3) {
                _store(row, column, xf, CellValue());  // an empty text: the cell keeps its place, without value
            } else {
                _failCell(row, column, "formula result of kind " + std::to_string(kind) + " is not known");
            }
            break;
        }
        case biff::kString: {
            if (!_pendingString) break;  // a STRING that follows no FORMULA with a text result
            const PendingString pending = *_pendingString;
            _pendingString.reset();
            BiffContinuedReader reader(record, records, "STRING");
            std::string text =
                biff8 ? reader.unicodeString(false, false) : _globals.decodeBytes(reader.byteString(false));
            _textValue(pending.row, pending.column, pending.xf, std::move(text));
            break;
        }
        default:
            break;
    }
}

std::string SheetReader::_labelText(const BiffRecord& record, std::size_t from) const {
    BiffContinuedReader reader(record, "sheet '" + _sheet.name + "', " + recordTypeText(record.type));
    reader.skip(from);
    if (_globals.version() == BiffVersion::biff8) return reader.unicodeString(false, false);
    return _globals.decodeBytes(reader.byteString(false));
}

void SheetReader::_place(const BiffRecord& record, std::size_t row, std::size_t column, std::size_t xf) {
    if (row >= kGridRows || column >= kGridColumns) {
        _failRecord(record, "cell at row " + std::to_string(row + 1) + ", column " + std::to_string(column + 1) +
                                " beyond the grid of 65536 rows by 256 columns");
    }
    if (xf >= _globals.xfCount()) {
        _failCell(row, column,
                  "XF index " + std::to_string(xf) + " is not among the " + std::to_string(_globals.xfCount()) +
                      " XF records");
    }
}

void SheetReader::_number(const BiffRecord& record, std::size_t row, std::size_t column, std::size_t xf, double value) {
    _place(record, row, column, xf);
    if (!std::isfinite(value)) _failCell(row, column, "the number is not finite");
    if (_shown != nullptr) {
        std::string text;
        _shown->of(static_cast<std::int64_t>(xf)).appendNumber(text, value, _globals.dates());
        _text(row, column, xf, std::move(text));
        return;
    }
    const NumberKind kind = _globals.numberKind(xf);
    // The value that the number's shortest text reads as, without the text: a whole number for a
    // whole one that such a text writes in plain digits, else the double it round-trips to.
    if (kind == NumberKind::number && (std::trunc(value) != value || std::fabs(value) < 1e15)) {
        if (std::trunc(value) == value) {
            _store(row, column, xf, static_cast<std::int64_t>(value));
        } else {
            _store(row, column, xf, value);
        }
        return;
    }
    CellValue cell;
    try {
        cell = numberCellValue(numberToText(value), kind, _globals.dates());
    } catch (const std::runtime_error& error) {
        _failCell(row, column, error.what());
    }
    if (auto* text = std::get_if<std::string>(&cell)) {
        _text(row, column, xf, std::move(*text));
    } else {
        _store(row, column, xf, std::move(cell));
    }
}

void SheetReader::_text(std::size_t row, std::size_t column, std::size_t xf, std::string text, bool knownClean) {
    SpreadsheetDecoder::_checkTextRoom(_context.textRoom, _textBytes, text.size());
    _textBytes += text.size();
    if (_clean && !knownClean) cleanCell(text);
    _store(row, column, xf, std::move(text));
}

void SheetReader::_textValue(std::size_t row, std::size_t column, std::size_t xf, std::string text, bool knownClean) {
    if (_shown != nullptr) {
        const format::NumberFormat& format = _shown->of(static_cast<std::int64_t>(xf));
        if (format.hasTextSection()) {
            std::string shown;
            format.appendText(shown, text);
            _text(row, column, xf, std::move(shown));
            return;
        }
    }
    _text(row, column, xf, std::move(text), knownClean);
}

void SheetReader::_truth(std::size_t row, std::size_t column, std::size_t xf, bool value) {
    if (_shown != nullptr) {
        _text(row, column, xf, value ? "TRUE" : "FALSE", true);
    } else {
        _store(row, column, xf, value);
    }
}

void SheetReader::_store(std::size_t row, std::size_t column, std::size_t xf, CellValue value) {
    ValueRow* rowValues = nullptr;
    CellStyleRow* rowStyles = nullptr;
    if (_inOrder) {
        if (_row && row < *_row) throw OutOfOrder{};
        if (!_row || row > *_row) {
            _flushRow();
            _row = row;
        }
        rowValues = &_rowValues;
        rowStyles = &_rowStyles;
    } else {
        if (row >= _values.size()) {
            _values.resize(row + 1);
            _styles.resize(row + 1);
        }
        rowValues = &_values[row];
        rowStyles = &_styles[row];
    }
    ValueRow& values = *rowValues;
    CellStyleRow& styles = *rowStyles;
    if (column >= values.size()) {
        const auto growth = static_cast<std::int64_t>(column + 1 - values.size());
        if (growth > limits::kMaxCells - _context.cellsSpent - _cells)
            _failCell(row, column, "the sheet holds more than " + std::to_string(limits::kMaxCells) + " cells");
        _cells += growth;
        values.resize(column + 1);
        styles.resize(column + 1, nullptr);
    }
    values[column] = std::move(value);
    styles[column] = &_globals.cellStyle(xf);
}

}  // namespace

XlsSheetRows readXlsSheet(const XlsSheetContext& context, const XlsSheetEntry& sheet, const WorkbookSink& sheets,
                          bool rowsAsTheyCome) {
    if (rowsAsTheyCome) {
        XlsSheetRows result;
        result.rows = sheets.newRows();
        try {
            SheetReader(context, sheet, result, true).read();
            return result;
        } catch (const OutOfOrder&) {
            // read again below, every cell placed on the grid
        }
    }
    XlsSheetRows result;
    result.rows = sheets.newRows();
    SheetReader(context, sheet, result, false).read();
    return result;
}

}  // namespace kelvo
