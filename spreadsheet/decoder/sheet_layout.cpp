/*
 * Holds typed rows back in two parallel lists, values and styles, which grow together so that one
 * index serves both. A row goes into the last place, so a place has to be added before storeRow;
 * the wrapped sink sees none of it here.
 */
#include "spreadsheet/decoder/sheet_layout.h"

#include <cassert>

namespace kelvo {

// Asks `_inner`, not `inner`, which has been moved from by then; this relies on `_inner` being
// declared before `_cleanTexts`.
LayoutRows::LayoutRows(std::unique_ptr<RowSink> inner)
    : _inner(std::move(inner)), _cleanTexts(_inner->wantsCleanTexts()) {}

std::unique_ptr<RowSink> LayoutRows::emptyLikeThis() const {
    return std::make_unique<LayoutRows>(_inner->emptyLikeThis());
}

void LayoutRows::addPlacesUpTo(std::size_t size) {
    _values.resize(size);
    _styles.resize(size);
}

void LayoutRows::addPlace() {
    _values.emplace_back();
    _styles.emplace_back();
}

void LayoutRows::storeRow(ValueRow& values, CellStyleRow& styles) {
    _values.back() = std::move(values);
    _styles.back() = std::move(styles);
}

void LayoutRows::takeRow(RowSink& other, std::size_t index) {
    assert(dynamic_cast<LayoutRows*>(&other) != nullptr && index < other.rowCount());
    auto& from = static_cast<LayoutRows&>(other);
    _values.push_back(std::move(from._values[index]));
    _styles.push_back(std::move(from._styles[index]));
}

void LayoutRows::finish(std::int64_t rows, std::int64_t columns) {
    assert(false && "LayoutRows are handed over, not finished");
    _inner->finish(rows, columns);
}

}  // namespace kelvo
