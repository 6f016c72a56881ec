#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "kelvo/sheet.h"
#include "spreadsheet/decoder/spreadsheet_table.h"

namespace kelvo {

// Turns decoded rows into sheet rows one at a time: each value becomes its text, cleaned once as
// Sheet::cleanCell cleans it, and each style is interned. Decoders hand out few distinct styles, and a
// column mostly keeps its style from row to row, so the last style of each column is looked at first.
// One converter per thread.
class RowConverter {
public:
    // Fills `texts` and `styles` with `columns` cells: those of the decoded row (which may be absent,
    // null), then empty cells of the default style. The decoded texts are moved out, and cleaned unless
    // `textsCleaned` says the decoder has cleaned them already.
    void convert(ValueRow* values, CellStyleRow* cellStyles, std::size_t columns, Row& texts, StyleRow& styles,
                 bool textsCleaned = false);

private:
    Style _styleOf(std::size_t column, CellStyleRef cellStyle);

    std::unordered_map<CellStyleRef, Style> _converted;
    std::vector<CellStyleRef> _lastOfColumn;
    std::vector<Style> _lastStyleOfColumn;
};

}  // namespace kelvo
