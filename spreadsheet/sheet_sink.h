#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvo/ordered_map.h"
#include "kelvo/sheet.h"
#include "spreadsheet/decoder/row_sink.h"
#include "spreadsheet/decoder/spreadsheet_table.h"

namespace kelvo {

// Turns decoded rows into sheet rows one at a time: each value becomes its text, cleaned once
// (core/cell_text), and each style is interned. Decoders hand out few distinct styles, and a column
// mostly keeps its style from row to row, so the last style of each column is looked at first. One
// converter per thread.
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
    void finish(std::int64_t rows, std::int64_t columns) override;

    // The finished rows as a sheet.
    Sheet takeSheet();

private:
    std::vector<Row> _texts;
    std::vector<StyleRow> _styles;
    RowConverter _converter;
};

// The sheets of a workbook, each made by a SheetSink as the decoder reads it.
class SheetCollector final : public WorkbookSink {
public:
    std::unique_ptr<RowSink> newRows() const override { return std::make_unique<SheetSink>(); }
    void addSheet(const std::string& name, std::unique_ptr<RowSink> rows, std::int64_t usedRows,
                  std::int64_t usedColumns) override;

    // The sheets in workbook order.
    OrderedMap<Sheet> releaseSheets() noexcept { return std::move(_sheets); }

private:
    OrderedMap<Sheet> _sheets;
};

}  // namespace kelvo
