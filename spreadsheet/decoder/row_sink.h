#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "kelvo/sheet.h"
#include "spreadsheet/decoder/row_converter.h"
#include "spreadsheet/decoder/spreadsheet_table.h"

namespace kelvo {

// Where a decoder puts the rows it reads, one place per row: as typed rows of a table (TableSink),
// or turned into sheet rows as they come (SheetSink). A reader only places rows; how they are kept
// and handed over is the sink's business. One sink per thread.
class RowSink {
public:
    virtual ~RowSink() = default;

    // An empty sink of the same kind, for rows read apart (such as a stretch on another thread) and
    // taken over later with takeRow.
    virtual std::unique_ptr<RowSink> emptyLikeThis() const = 0;
    // Whether the texts given to storeRow are to be cleaned first (as Sheet::cleanCell cleans them):
    // rows turned into sheet rows keep them as they are.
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

    // Evens the rows out to table.usedRows by table.usedColumns and hands them over: into the table,
    // or as a sheet (the table then keeps only its sizes). Throws, before padding anything, when the
    // grid is too big (SpreadsheetDecoder::_checkCellBudget).
    virtual std::optional<Sheet> finish(SpreadsheetTable& table) = 0;
};

// Keeps the rows as a table of typed values and style entries.
class TableSink final : public RowSink {
public:
    std::unique_ptr<RowSink> emptyLikeThis() const override { return std::make_unique<TableSink>(); }
    bool wantsCleanTexts() const noexcept override { return false; }
    std::size_t rowCount() const noexcept override { return _values.size(); }
    void addPlacesUpTo(std::size_t size) override;
    void addPlace() override;
    // Stored rows take their memory along.
    void storeRow(ValueRow& values, CellStyleRow& styles) override;
    void takeRow(RowSink& other, std::size_t index) override;
    std::optional<Sheet> finish(SpreadsheetTable& table) override;

private:
    std::vector<ValueRow> _values;
    std::vector<CellStyleRow> _styles;
};

// Turns each row into a sheet row as it is stored, on the thread that reads it: texts of the values
// (cleaned by the reader), styles interned.
class SheetSink final : public RowSink {
public:
    std::unique_ptr<RowSink> emptyLikeThis() const override { return std::make_unique<SheetSink>(); }
    bool wantsCleanTexts() const noexcept override { return true; }
    std::size_t rowCount() const noexcept override { return _texts.size(); }
    void addPlacesUpTo(std::size_t size) override;
    void addPlace() override;
    // Converted rows leave their memory to the next row.
    void storeRow(ValueRow& values, CellStyleRow& styles) override;
    void takeRow(RowSink& other, std::size_t index) override;
    std::optional<Sheet> finish(SpreadsheetTable& table) override;

private:
    std::vector<Row> _texts;
    std::vector<StyleRow> _styles;
    RowConverter _converter;
};

}  // namespace kelvo
