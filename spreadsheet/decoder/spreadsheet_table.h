#pragma once

#include <cstdint>
#include <vector>

#include "spreadsheet/decoder/cell_style.h"
#include "spreadsheet/decoder/cell_value.h"

namespace kelvo {

// A style entry of a decoded cell: a style owned by the decoder (which outlives its tables), or
// nullptr for nothing. Eight bytes a cell instead of two colour strings.
using CellStyleRef = const CellStyle*;

using ValueRow = std::vector<CellValue>;
using CellStyleRow = std::vector<CellStyleRef>;

// One decoded sheet: rows of typed values, a parallel grid of styles, and how many rows and columns
// are in use up to the last value.
class SpreadsheetTable {
public:
    std::vector<ValueRow> tableRows;
    std::vector<CellStyleRow> tableStyles;
    std::int64_t usedRows = 0;
    std::int64_t usedColumns = 0;
};

}  // namespace kelvo
