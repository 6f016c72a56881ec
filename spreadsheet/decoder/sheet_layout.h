#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "spreadsheet/decoder/row_sink.h"
#include "spreadsheet/decoder/spreadsheet_table.h"

namespace kelvo {

// Rows or columns counted from 0, first and last included.
struct IndexSpan {
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// Cells counted from 0, first and last included.
struct CellRange {
    std::int64_t firstRow = 0;
    std::int64_t firstColumn = 0;
    std::int64_t lastRow = 0;
    std::int64_t lastColumn = 0;
};

// What a sheet says about how it is shown, beside its cells. Readers gather it only when the
// caller's options use it (SpreadsheetDecoder::_wantsLayout), so that the usual reading pays nothing.
struct SheetLayout {
    bool hidden = false;  // the sheet itself, hidden or very hidden
    std::vector<IndexSpan> hiddenRows;
    std::vector<IndexSpan> hiddenColumns;
    std::vector<CellRange> merged;
};

// Keeps a sheet's rows as the decoder places them, typed, until its layout is known (XLSX names its
// merged ranges after the rows), then hands them to the sink it wraps with the layout applied
// (SpreadsheetDecoder::_addSheet). The wrapped sink sees only the rows that are shown, in order, as
// if a reader had placed them, so it needs nothing beyond RowSink.
class LayoutRows final : public RowSink {
public:
    explicit LayoutRows(std::unique_ptr<RowSink> inner);

    std::unique_ptr<RowSink> emptyLikeThis() const override;
    bool wantsCleanTexts() const noexcept override { return _cleanTexts; }
    std::size_t rowCount() const noexcept override { return _values.size(); }
    void addPlacesUpTo(std::size_t size) override;
    void addPlace() override;
    void storeRow(ValueRow& values, CellStyleRow& styles) override;
    void takeRow(RowSink& other, std::size_t index) override;
    // Not called: the rows reach the wrapped sink through handOver, which finishes them there.
    void finish(std::int64_t rows, std::int64_t columns) override;

private:
    friend class SpreadsheetDecoder;

    std::unique_ptr<RowSink> _inner;
    bool _cleanTexts;
    std::vector<ValueRow> _values;
    std::vector<CellStyleRow> _styles;
};

}  // namespace kelvo
