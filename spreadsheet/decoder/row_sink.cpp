/*
 * Two ways of keeping the rows that a reader places. TableSink holds the decoded values and styles
 * as they are until finish moves them into the table, while SheetSink turns each row into texts
 * and interned styles as soon as it is stored. Both keep two lists in step, one entry per place in
 * each, and expect a place to be added before a row is stored.
 */
#include "spreadsheet/decoder/row_sink.h"

#include <utility>

#include "spreadsheet/decoder/spreadsheet_decoder.h"

namespace kelvo {

void TableSink::addPlacesUpTo(std::size_t size) {
    _values.resize(size);
    _styles.resize(size);
}

void TableSink::addPlace() {
    _values.emplace_back();
    _styles.emplace_back();
}

void TableSink::storeRow(ValueRow& values, CellStyleRow& styles) {
    // There must be a place already: back() on an empty list is undefined.
    _values.back() = std::move(values);
    _styles.back() = std::move(styles);
}

void TableSink::takeRow(RowSink& other, std::size_t index) {
    // The cast is unchecked, so `other` has to be a TableSink too.
    auto& from = static_cast<TableSink&>(other);
    _values.push_back(std::move(from._values[index]));
    _styles.push_back(std::move(from._styles[index]));
}

std::optional<Sheet> TableSink::finish(SpreadsheetTable& table) {
    table.tableRows = std::move(_values);
    table.tableStyles = std::move(_styles);
    SpreadsheetDecoder::_normalizeTable(table);
    return std::nullopt;
}

void SheetSink::addPlacesUpTo(std::size_t size) {
    _texts.resize(size);
    _styles.resize(size);
}

void SheetSink::addPlace() {
    _texts.emplace_back();
    _styles.emplace_back();
}

void SheetSink::storeRow(ValueRow& values, CellStyleRow& styles) {
    // The row becomes as wide as its values, so styles beyond the last value are dropped.
    _converter.convert(&values, &styles, values.size(), _texts.back(), _styles.back(), true);
}

void SheetSink::takeRow(RowSink& other, std::size_t index) {
    auto& from = static_cast<SheetSink&>(other);
    _texts.push_back(std::move(from._texts[index]));
    _styles.push_back(std::move(from._styles[index]));
}

// Evened out as SpreadsheetDecoder::_normalizeTable evens out the decoded rows, and with the same
// check first.
std::optional<Sheet> SheetSink::finish(SpreadsheetTable& table) {
    // Checked before the resizing below, so that an oversized grid throws before its memory is
    // claimed.
    SpreadsheetDecoder::_checkCellBudget(table.usedRows, table.usedColumns);
    const auto rows = static_cast<std::size_t>(table.usedRows);
    const auto columns = static_cast<std::size_t>(table.usedColumns);
    _texts.resize(rows);
    _styles.resize(rows);
    for (Row& row : _texts) row.resize(columns);
    for (StyleRow& row : _styles) row.resize(columns, Style::defaultStyle());
    table.tableRows.clear();
    table.tableStyles.clear();
    return Sheet(Sheet::CleanedCells{}, std::move(_texts), std::move(_styles));
}

}  // namespace kelvo
