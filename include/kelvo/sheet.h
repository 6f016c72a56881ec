#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/index.h"
#include "kelvo/ordered_map.h"
#include "kelvo/style.h"

namespace kelvo {

using Row = std::vector<std::string>;
using StyleRow = std::vector<Style>;

// One sheet: a rectangular grid of cell texts, a parallel grid of styles and a lookup index. It
// evens out and cleans the rows it is given, and cleans itself again after rows are removed.
class Sheet {
public:
    using Indexer = std::function<OrderedMap<std::int64_t>(const Sheet&)>;

    std::vector<Row> data;
    std::vector<StyleRow> style;
    Index index;
    Indexer rowIndexer;
    Indexer columnIndexer;

    // Takes over the rows; missing style rows and styles get the default style.
    explicit Sheet(std::vector<Row> rows = {}, std::vector<StyleRow> styleRows = {});

    // The same for rows whose every cell has been cleaned already, once (a reader does that as it
    // makes each cell). Cleaning twice could change a text again.
    struct CleanedCells {};
    Sheet(CleanedCells, std::vector<Row> rows, std::vector<StyleRow> styleRows = {});

    // The shared empty sheet, for comparing with; read-only, since everybody shares it. A workbook
    // without sheets hands out a new empty sheet instead (Spreadsheet::getFirstSheet).
    static const std::shared_ptr<const Sheet>& zero();

    // The number of cells of the first row; 0 without rows.
    std::size_t getColumnCount() const noexcept;

    // Removes every row after the first for which the test answers true, testing from the last row
    // up, then cleans the sheet again. The first row is never tested.
    void doRemoveRowsWhere(const std::function<bool(const Row&)>& test);

    friend bool operator==(const Sheet& a, const Sheet& b) {
        return a.data == b.data && a.style == b.style && a.index == b.index;
    }

private:
    void _doUpdate(bool convertSpecialCharacters = false);
    std::size_t _getMaximumRowLength() const noexcept;
    // These steps shape the cells; _doShapeStyles then gives the styles the same shape.
    void _doAdjustRowsToLength(std::size_t length);
    void _doConvertSpecialCharacters();
    std::size_t _getEmptyLastColumns() const noexcept;
    void _doRemoveLastColumns(std::size_t count);
    std::size_t _getEmptyLastRows() const noexcept;
    void _doRemoveLastRows(std::size_t count);
    void _doUpdateIndex();
    // Style rows made up to `rows` (the rows before trailing empty ones were removed), each filled
    // with the default style up to `length`, every one cut to `width`, and, when trailing empty rows
    // were removed, those beyond the rows left dropped.
    void _doShapeStyles(std::size_t rows, std::size_t length, std::size_t width);
    // The cleaning of one cell text: line feeds to "&hrt", tabs to "&tab;", trimmed, runs of
    // spaces to one, one leading soft hyphen dropped.
    static std::string _doConvertSpecialCharactersOnCell(const std::string& text);
    static OrderedMap<std::int64_t> _defaultRowIndexer(const Sheet& sheet);
    static OrderedMap<std::int64_t> _defaultColumnIndexer(const Sheet& sheet);
};

}  // namespace kelvo
