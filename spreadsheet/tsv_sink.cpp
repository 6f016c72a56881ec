/*
 * Builds one sheet's TSV as a byte stream, whose start may lie in a scratch file and whose rest
 * lies in a memory buffer, then writes it padded to a common width. A row is opened with addPlace
 * or addPlacesUpTo and filled by storeRow, or added whole by takeRow or addRow. finish or
 * finishAsWidest then settles the shape; until one has run, writeTsv writes nothing. Row offsets
 * are found by summing the `stored` bytes, so that field must keep matching the stream.
 */
#include "spreadsheet/tsv_sink.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "core/numbers.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"

namespace kelvo {
namespace {

// The stream's tail kept in memory: beyond it, a spilling sink moves the text before the last row to
// its scratch file.
constexpr std::size_t kTailBytes = std::size_t{8} << 20;

}  // namespace

// Places added together have no bytes yet; only the last can still get text, the others stay empty
// rows.
void TsvRows::addPlacesUpTo(std::size_t size) {
    if (_rows.size() < size) _rows.resize(size);
    _lastStart = _streamSize();
}

void TsvRows::addPlace() {
    _rows.emplace_back();
    _lastStart = _streamSize();
}

// Only reserves: the caller writes the bytes, then raises _tailSize. The pointer holds until the
// next call, which may shift or replace the buffer.
char* TsvRows::_room(std::size_t more) {
    if (_tailCapacity - _tailSize >= more) return _tail.get() + _tailSize;
    const std::size_t tailStart = _scratch.size();
    if (_spill && _lastStart > tailStart) {
        // The rows before the last one are done: they go to the scratch file, the last one to the front.
        const std::size_t done = _lastStart - tailStart;
        _scratch.append({_tail.get(), done});
        std::memmove(_tail.get(), _tail.get() + done, _tailSize - done);
        _tailSize -= done;
        if (_tailCapacity - _tailSize >= more) return _tail.get() + _tailSize;
    }
    // Reached for the first buffer, without spilling, or when the last row alone leaves too little
    // room. The last term covers a cell too large even for a doubled buffer.
    const std::size_t capacity = std::max({_spill ? kTailBytes : kTailBytes / 16, 2 * _tailCapacity, _tailSize + more});
    auto tail = std::make_unique_for_overwrite<char[]>(capacity);
    if (_tailSize > 0) std::memcpy(tail.get(), _tail.get(), _tailSize);
    _tail = std::move(tail);
    _tailCapacity = capacity;
    return _tail.get() + _tailSize;
}

void TsvRows::_read(std::size_t offset, std::size_t size, char* out) const {
    const std::size_t spilled = _scratch.size();
    if (offset < spilled) {
        const std::size_t fromFile = std::min(size, spilled - offset);
        _scratch.read(offset, out, fromFile);
        offset += fromFile;
        out += fromFile;
        size -= fromFile;
    }
    if (size > 0) std::memcpy(out, _tail.get() + (offset - spilled), size);
}

void TsvRows::_appendCell(std::string_view text, std::size_t column) {
    if (text.empty()) return;
    Place& row = _rows.back();
    assert(column >= row.filled);
    // Tabs wait for the next non-empty cell, so a row never ends in one. In an empty row, column 2
    // gets 2 tabs; with only column 0 filled, column 3 gets 3 - 1 + 1 = 3.
    const std::size_t tabs = column - row.filled + (row.filled > 0 ? 1 : 0);
    const std::size_t more = tabs + text.size();
    constexpr std::size_t kMost = std::numeric_limits<std::uint32_t>::max();
    // Checked before the stream or the row changes; comparing with what is left of the range keeps
    // the 32-bit sums below from overflowing.
    if (more > kMost - row.stored || column >= kMost) throw std::length_error("a row's text is too long for an export");
    char* out = _room(more);
    std::memset(out, '\t', tabs);
    std::memcpy(out + tabs, text.data(), text.size());
    _tailSize += more;
    _cellBytes += text.size();
    row.stored += static_cast<std::uint32_t>(more);
    row.kept = row.stored;
    row.filled = static_cast<std::uint32_t>(column + 1);
}

void TsvRows::storeRow(ValueRow& values, CellStyleRow&) {
    for (std::size_t c = 0; c < values.size(); ++c) {
        // Values of other types add nothing and leave a gap, which the next non-empty cell bridges
        // with tabs.
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    _appendCell(value, c);  // cleaned by the reader
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    _appendCell(wholeToText(value), c);
                } else if constexpr (std::is_same_v<T, double>) {
                    _appendCell(realToCellText(value), c);
                } else if constexpr (std::is_same_v<T, bool>) {
                    _appendCell(value ? "true" : "false", c);
                }
            },
            values[c]);
    }
}

void TsvRows::takeRow(RowSink& other, std::size_t index) {
    assert(dynamic_cast<TsvRows*>(&other) != nullptr && index < other.rowCount());
    auto& from = static_cast<TsvRows&>(other);
    // Rows are mostly taken in order: the walk goes on from the last one taken.
    if (index < from._cursorRow) {
        from._cursorRow = 0;
        from._cursorOffset = 0;
    }
    for (; from._cursorRow < index; ++from._cursorRow) from._cursorOffset += from._rows[from._cursorRow].stored;
    const Place place = from._rows[index];
    // Opened before _room is called, so that a spill there counts the previous row as done.
    addPlace();
    if (place.kept > 0) {
        from._read(from._cursorOffset, place.kept, _room(place.kept));
        _tailSize += place.kept;
    }
    // Only the kept bytes were copied, so `stored` must equal `kept` here; the source's larger
    // count would shift the offsets of later rows.
    _rows.back() = Place{place.kept, place.kept, place.filled};
}

void TsvRows::addRow(const std::vector<std::string>& cells) {
    addPlace();
    for (std::size_t c = 0; c < cells.size(); ++c) _appendCell(cells[c], c);
    _widest = std::max(_widest, cells.size());
}

void TsvRows::finish(std::int64_t rows, std::int64_t columns) {
    SpreadsheetDecoder::_checkCellBudget(rows, columns);
    _shape(static_cast<std::size_t>(rows), static_cast<std::size_t>(columns));
}

void TsvRows::finishAsWidest() {
    SpreadsheetDecoder::_checkCellBudget(static_cast<std::int64_t>(_rows.size()), static_cast<std::int64_t>(_widest));
    _shape(_rows.size(), _widest);
}

// The shape a Sheet gives the rows cut and padded to `rows` by `columns`: trailing empty columns and
// rows are removed, unless every cell is empty, when the grid stays as it is.
void TsvRows::_shape(std::size_t rows, std::size_t columns) {
    _rows.resize(rows);
    std::size_t widest = 0;
    std::size_t lastFilled = 0;
    std::string text;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        Place& row = _rows[i];
        if (row.filled > columns) {
            // Cells beyond the grid are dropped, then the empty ones the cut left at the end.
            text.resize(row.kept);
            _read(offset, row.kept, text.data());
            // With 2 columns, the cells a, b, c are cut before the second tab, leaving a, b. For
            // a, empty, c the cut falls after a's tab, which the next loop drops, leaving one
            // cell. With 0 columns nothing is kept.
            std::size_t cut = 0;
            for (std::size_t tabs = 0; columns > 0 && cut < text.size(); ++cut) {
                if (text[cut] == '\t' && ++tabs == columns) break;
            }
            while (cut > 0 && text[cut - 1] == '\t') --cut;
            row.kept = static_cast<std::uint32_t>(cut);
            row.filled =
                cut == 0 ? 0 : static_cast<std::uint32_t>(std::count(text.data(), text.data() + cut, '\t') + 1);
        }
        // Moves by `stored`, not `kept`, because the cut bytes stay in the stream.
        offset += row.stored;
        if (row.filled > 0) {
            widest = std::max<std::size_t>(widest, row.filled);
            lastFilled = i + 1;
        }
    }
    _width = widest == 0 ? columns : widest;
    _writtenRows = widest == 0 ? rows : lastFilled;
}

void TsvRows::writeTsv(const ByteSink& sink) const {
    constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
    std::string piece;
    piece.reserve(kPieceBytes + kPieceBytes / 4);
    // The spilled text is read back a megabyte at a time; the tail is read where it lies.
    std::string input;
    std::size_t inputStart = 0;
    std::size_t offset = 0;
    const std::size_t spilled = _scratch.size();
    for (std::size_t i = 0; i < _writtenRows; ++i) {
        const Place& row = _rows[i];
        if (row.kept > 0) {
            if (offset >= spilled) {
                piece.append(_tail.get() + (offset - spilled), row.kept);
            } else if (offset >= inputStart && offset + row.kept <= inputStart + input.size()) {
                piece.append(input, offset - inputStart, row.kept);
            } else if (row.kept >= kPieceBytes) {
                const std::size_t at = piece.size();
                piece.resize(at + row.kept);
                _read(offset, row.kept, piece.data() + at);
            } else {
                // This reads at least the whole row, which is shorter than a piece; the rows after
                // it can then be served from `input`.
                input.resize(std::min(kPieceBytes, _streamSize() - offset));
                _read(offset, input.size(), input.data());
                inputStart = offset;
                piece.append(input, 0, row.kept);
            }
        }
        offset += row.stored;
        // An empty row is padded like a row with one cell: at width 4, filled 0 or 1 gives 3 tabs,
        // filled 3 gives 1.
        if (_width > 0) piece.append(_width - std::max<std::size_t>(row.filled, 1), '\t');
        piece += '\n';
        if (piece.size() >= kPieceBytes) {
            sink(piece);
            piece.clear();
        }
    }
    if (!piece.empty()) sink(piece);
}

void TsvSheets::addSheet(const std::string& name, std::unique_ptr<RowSink> rows, std::int64_t usedRows,
                         std::int64_t usedColumns) {
    assert(dynamic_cast<TsvRows*>(rows.get()) != nullptr);  // made by newRows
    // Must come before the handler, as it sets the shape writeTsv uses. The handler cannot keep
    // its reference: `rows` is destroyed when this call ends.
    rows->finish(usedRows, usedColumns);
    _handle(name, static_cast<const TsvRows&>(*rows));
}

}  // namespace kelvo
