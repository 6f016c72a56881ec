#include "kelvo/sheet.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "core/cell_text.h"
#include "core/parallel.h"

namespace kelvo {
namespace {

// Whether the indexer is the given function itself (not some other callable).
bool isIndexer(const Sheet::Indexer& indexer, OrderedMap<std::int64_t> (*function)(const Sheet&)) noexcept {
    const auto* target = indexer.target<OrderedMap<std::int64_t> (*)(const Sheet&)>();
    return target != nullptr && *target == function;
}

bool isEmptyRow(const Row& row) noexcept {
    return std::all_of(row.begin(), row.end(), [](const std::string& cell) { return cell.empty(); });
}

}  // namespace

Sheet::Sheet(std::vector<Row> rows, std::vector<StyleRow> styleRows)
    : data(std::move(rows)),
      style(std::move(styleRows)),
      rowIndexer(&Sheet::_defaultRowIndexer),
      columnIndexer(&Sheet::_defaultColumnIndexer) {
    _doUpdate(true);
}

Sheet::Sheet(CleanedCells, std::vector<Row> rows, std::vector<StyleRow> styleRows)
    : data(std::move(rows)),
      style(std::move(styleRows)),
      rowIndexer(&Sheet::_defaultRowIndexer),
      columnIndexer(&Sheet::_defaultColumnIndexer) {
    _doUpdate(false);
}

const std::shared_ptr<const Sheet>& Sheet::zero() {
    static const std::shared_ptr<const Sheet> sheet = std::make_shared<const Sheet>();
    return sheet;
}

std::size_t Sheet::getColumnCount() const noexcept { return data.empty() ? 0 : data.front().size(); }

void Sheet::doRemoveRowsWhere(const std::function<bool(const Row&)>& test) {
    if (data.empty()) return;  // nothing to test or clean; keeps the shared empty sheet untouched
    // Test from the last row up, as callers may rely on that order, but compact once at the end so
    // that filtering a million rows stays linear.
    std::vector<bool> remove(data.size(), false);
    auto compact = [&] {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (remove[i]) continue;
            if (kept != i) {
                data[kept] = std::move(data[i]);
                style[kept] = std::move(style[i]);
            }
            ++kept;
        }
        data.resize(kept);
        style.resize(kept);
    };
    try {
        for (std::size_t i = data.size(); i-- > 1;) {
            // Rows lie all over the heap, and a test reads their cells: those to come are fetched ahead.
            if (i > 8) __builtin_prefetch(data[i - 8].data());
            remove[i] = test(data[i]);
        }
    } catch (...) {
        compact();  // the rows removed before the failure stay removed
        throw;
    }
    compact();
    _doUpdate();
}

void Sheet::_doUpdate(bool convertSpecialCharacters) {
    // The cells are settled first; the styles then take the same shape.
    const std::size_t rows = data.size();
    const std::size_t length = _getMaximumRowLength();
    _doAdjustRowsToLength(length);
    if (convertSpecialCharacters) _doConvertSpecialCharacters();
    const std::size_t emptyColumns = _getEmptyLastColumns();
    if (emptyColumns > 0) _doRemoveLastColumns(emptyColumns);
    if (std::size_t emptyRows = _getEmptyLastRows(); emptyRows > 0) _doRemoveLastRows(emptyRows);
    const auto shapeStyles = [&] { _doShapeStyles(rows, length, length - emptyColumns); };
    // Sheets read from delimited text come without styles: making a style row for each of many rows
    // takes about as long as the index, so the two are made side by side. Only the default indexers
    // are run beside it; they read nothing but the cells.
    constexpr std::size_t kRowsForAThread = 1 << 16;
    const bool defaultIndexers =
        isIndexer(rowIndexer, &Sheet::_defaultRowIndexer) && isIndexer(columnIndexer, &Sheet::_defaultColumnIndexer);
    if (defaultIndexers && style.size() < rows && rows >= kRowsForAThread && partsFor(2, 1) == 2) {
        // The styles are made on this thread, whose heap likely has room from the reading.
        forEachPart(2, 2, [&](std::size_t part, std::size_t, std::size_t) {
            if (part == 0)
                shapeStyles();
            else
                _doUpdateIndex();
        });
        return;
    }
    shapeStyles();
    _doUpdateIndex();
}

std::size_t Sheet::_getMaximumRowLength() const noexcept {
    std::size_t width = 0;
    for (const Row& row : data) width = std::max(width, row.size());
    return width;
}

void Sheet::_doAdjustRowsToLength(std::size_t length) {
    for (Row& row : data) {
        if (row.size() < length) row.resize(length);
    }
}

void Sheet::_doShapeStyles(std::size_t rows, std::size_t length, std::size_t width) {
    if (style.size() < rows) style.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        // Filled up to the length and then cut to the width: `width` is never more than `length`.
        if (style[i].size() < length) style[i].resize(width, Style::defaultStyle());
    }
    if (width < length) {
        for (StyleRow& row : style) row.resize(std::min(row.size(), width));
    }
    if (data.size() < rows && style.size() > data.size()) style.resize(data.size());
}

void Sheet::_doConvertSpecialCharacters() {
    for (Row& row : data) {
        for (std::string& cell : row) cleanCell(cell);
    }
}

std::string Sheet::_doConvertSpecialCharactersOnCell(const std::string& text) { return cleanedCell(text); }

std::size_t Sheet::_getEmptyLastColumns() const noexcept {
    std::size_t width = getColumnCount();
    for (std::size_t column = width; column-- > 0;) {
        for (const Row& row : data) {
            if (column < row.size() && !row[column].empty()) return width - 1 - column;
        }
    }
    return 0;
}

void Sheet::_doRemoveLastColumns(std::size_t count) {
    std::size_t width = getColumnCount() - count;
    for (Row& row : data) row.resize(std::min(row.size(), width));
}

std::size_t Sheet::_getEmptyLastRows() const noexcept {
    for (std::size_t i = data.size(); i-- > 0;) {
        if (!isEmptyRow(data[i])) return data.size() - 1 - i;
    }
    return 0;
}

void Sheet::_doRemoveLastRows(std::size_t count) { data.resize(data.size() - count); }

void Sheet::_doUpdateIndex() {
    // An indexer's result is already a map of distinct keys in order: it becomes the index as it is.
    index.rows = rowIndexer(*this);
    index.columns = columnIndexer(*this);
}

OrderedMap<std::int64_t> Sheet::_defaultRowIndexer(const Sheet& sheet) {
    OrderedMap<std::int64_t> rows;
    if (sheet.data.empty() || sheet.getColumnCount() == 0) return rows;
    const std::vector<Row>& data = sheet.data;
    const std::size_t count = data.size();
    rows.putEach(
        count,
        [&](std::size_t i) -> const std::string& {
            // Rows lie all over the heap: the first cells of those to come are fetched ahead too.
            if (i + 8 < count) __builtin_prefetch(data[i + 8].data());
            return data[i].at(0);
        },
        [](std::size_t i) { return static_cast<std::int64_t>(i); });
    return rows;
}

OrderedMap<std::int64_t> Sheet::_defaultColumnIndexer(const Sheet& sheet) {
    OrderedMap<std::int64_t> columns;
    if (sheet.data.empty() || sheet.getColumnCount() == 0) return columns;
    const Row& header = sheet.data.front();
    for (std::size_t i = 0; i < header.size(); ++i) columns.put(header[i], static_cast<std::int64_t>(i));
    return columns;
}

}  // namespace kelvo
