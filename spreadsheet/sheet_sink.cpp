/*
 * Collects decoded rows as texts and styles in two parallel vectors that grow and shrink together,
 * then turns them into a sheet. A row is opened with addPlace and filled by storeRow through the
 * converter, or moved in whole from another sink by takeRow. After the last row, finish squares
 * the grid and takeSheet moves it out; SheetCollector runs these two in that order and files the
 * sheet under its name.
 */
#include "spreadsheet/sheet_sink.h"

#include <cassert>

#include "core/cell_text.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"

namespace kelvo {

Style RowConverter::_styleOf(std::size_t column, CellStyleRef cellStyle) {
    if (cellStyle == nullptr) return Style::defaultStyle();
    // Both caches grow together: column 3 on a fresh converter makes four entries, whose null refs
    // match no style that gets this far.
    if (column >= _lastOfColumn.size()) {
        _lastOfColumn.resize(column + 1, nullptr);
        _lastStyleOfColumn.resize(column + 1, Style::defaultStyle());
    }
    if (cellStyle == _lastOfColumn[column]) return _lastStyleOfColumn[column];
    auto [it, inserted] = _converted.try_emplace(cellStyle);
    if (inserted) it->second = Style(cellStyle->foreground(), cellStyle->background(), false, false);
    _lastOfColumn[column] = cellStyle;
    _lastStyleOfColumn[column] = it->second;
    return it->second;
}

// Appends to `texts` and `styles`, so both must come in empty. Two values with `columns` at 4 give
// two texts and then two empty ones; values past `columns` are dropped.
void RowConverter::convert(ValueRow* values, CellStyleRow* cellStyles, std::size_t columns, Row& texts,
                           StyleRow& styles, bool textsCleaned) {
    texts.reserve(columns);
    styles.reserve(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        styles.push_back(_styleOf(c, cellStyles != nullptr && c < cellStyles->size() ? (*cellStyles)[c] : nullptr));
        if (values == nullptr || c >= values->size()) {
            texts.emplace_back();
            continue;
        }
        if (auto* text = std::get_if<std::string>(&(*values)[c])) {
            texts.push_back(std::move(*text));
            // Cleaned while the text is at hand, rather than in a pass of its own over the sheet.
            if (!textsCleaned) cleanCell(texts.back());
        } else {
            // The text of a number or a truth value never needs cleaning.
            texts.push_back(SpreadsheetDecoder::valueToText((*values)[c]));
        }
    }
}

void SheetSink::addPlacesUpTo(std::size_t size) {
    _texts.resize(size);
    _styles.resize(size);
}

void SheetSink::addPlace() {
    _texts.emplace_back();
    _styles.emplace_back();
}

// Fills the last place, so one must have been added first and still be empty.
void SheetSink::storeRow(ValueRow& values, CellStyleRow& styles) {
    _converter.convert(&values, &styles, values.size(), _texts.back(), _styles.back(), true);
}

// Moves the row out but leaves its slot, so the other sink's row count and indexes stay valid.
void SheetSink::takeRow(RowSink& other, std::size_t index) {
    assert(dynamic_cast<SheetSink*>(&other) != nullptr && index < other.rowCount());
    auto& from = static_cast<SheetSink&>(other);
    _texts.push_back(std::move(from._texts[index]));
    _styles.push_back(std::move(from._styles[index]));
}

// Cut and padded to the grid the values span, after the check that the grid is not too big.
void SheetSink::finish(std::int64_t usedRows, std::int64_t usedColumns) {
    SpreadsheetDecoder::_checkCellBudget(usedRows, usedColumns);
    const auto rows = static_cast<std::size_t>(usedRows);
    const auto columns = static_cast<std::size_t>(usedColumns);
    _texts.resize(rows);
    _styles.resize(rows);
    for (Row& row : _texts) row.resize(columns);
    for (StyleRow& row : _styles) row.resize(columns, Style::defaultStyle());
}

Sheet SheetSink::takeSheet() { return Sheet(Sheet::CleanedCells{}, std::move(_texts), std::move(_styles)); }

void SheetCollector::addSheet(const std::string& name, std::unique_ptr<RowSink> rows, std::int64_t usedRows,
                              std::int64_t usedColumns) {
    assert(dynamic_cast<SheetSink*>(rows.get()) != nullptr);  // made by newRows
    rows->finish(usedRows, usedColumns);
    _sheets.put(name, static_cast<SheetSink&>(*rows).takeSheet());
}

}  // namespace kelvo
