#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "spreadsheet/decoder/spreadsheet_table.h"

namespace kelvo {

// Where a decoder puts the rows of one sheet as it reads them, one place per row. A reader only
// places rows; how they are kept is the sink's business (the workbook model turns them into sheet
// rows as they come). One sink per thread.
class RowSink {
public:
    virtual ~RowSink() = default;

    // An empty sink of the same kind, for rows read apart (such as a stretch on another thread) and
    // taken over later with takeRow.
    virtual std::unique_ptr<RowSink> emptyLikeThis() const = 0;
    // Whether the texts given to storeRow are to be cleaned first (core/cell_text): rows turned into
    // sheet rows keep them as they are.
    virtual bool wantsCleanTexts() const noexcept = 0;

    // The rows placed so far, with or without values.
    virtual std::size_t rowCount() const noexcept = 0;
    // Empty places up to `size` rows.
    virtual void addPlacesUpTo(std::size_t size) = 0;
    // One more place, empty.
    virtual void addPlace() = 0;
    // Puts the row into the last place; the values and styles may be moved out or left to be reused.
    virtual void storeRow(ValueRow& values, CellStyleRow& styles) = 0;
    // Appends row `index` of `other`, a sink made by emptyLikeThis, as one more place.
    virtual void takeRow(RowSink& other, std::size_t index) = 0;

    // Evens the rows out to `rows` rows of `columns` cells. Throws, before padding anything, when the
    // grid is too big (SpreadsheetDecoder::_checkCellBudget).
    virtual void finish(std::int64_t rows, std::int64_t columns) = 0;
};

// Where a decoder's sheets go, in workbook order: the one road from every reader to the sheets.
class WorkbookSink {
public:
    virtual ~WorkbookSink() = default;

    // An empty sink for one reading of a sheet's rows. A reading that is given up (a part the stream
    // cannot serve, read again as a tree) is dropped with its sink.
    virtual std::unique_ptr<RowSink> newRows() const = 0;
    // The sheet `name` has been read into `rows`, which `usedRows` by `usedColumns` cover up to the
    // last value; the sink evens them out (RowSink::finish). A name given before replaces that sheet
    // in its place.
    virtual void addSheet(const std::string& name, std::unique_ptr<RowSink> rows, std::int64_t usedRows,
                          std::int64_t usedColumns) = 0;
};

}  // namespace kelvo
