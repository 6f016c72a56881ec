#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_system.h"
#include "kelvo/file.h"
#include "spreadsheet/decoder/row_sink.h"

namespace kelvo {

// The rows of one sheet kept as the TSV text they will be written as, for an export that builds no
// Sheet: each row's cleaned cells joined by tabs, up to its last non-empty cell, one row after the
// other in one stream of bytes; beside it, for each row, how many bytes and cells it has. Cleaned
// cells hold no tab and no line feed, so a row's text can be cut at its tabs. Once the sheet's shape
// is known, writeTsv pads every row to the width: the bytes are those that Spreadsheet::toTsv gives
// for the Sheet the same rows make. One sink per thread.
class TsvRows final : public RowSink {
public:
    // With `spill`, the text beyond the last few megabytes is moved to a scratch file as it grows, so
    // a sheet of any size is held in bounded memory (an export's sheets); without, it stays in memory
    // (a stretch of rows read apart, which is small).
    explicit TsvRows(bool spill = false) : _spill(spill) {}

    std::unique_ptr<RowSink> emptyLikeThis() const override { return std::make_unique<TsvRows>(); }
    bool wantsCleanTexts() const noexcept override { return true; }
    std::size_t rowCount() const noexcept override { return _rows.size(); }
    void addPlacesUpTo(std::size_t size) override;
    void addPlace() override;
    void storeRow(ValueRow& values, CellStyleRow& styles) override;
    void takeRow(RowSink& other, std::size_t index) override;
    void finish(std::int64_t rows, std::int64_t columns) override;

    // One more row of cleaned cell texts (delimited text, whose parser cleans its fields).
    void addRow(const std::vector<std::string>& cells);
    // Evens out the rows given with addRow as a Sheet does: every row as wide as the widest. Rows that
    // would pad past a sheet's cell budget are refused as the workbook readers refuse them.
    void finishAsWidest();
    // The bytes of the cells' texts kept, without the tabs between them.
    std::uint64_t cellBytes() const noexcept { return _cellBytes; }

    // The TSV of the finished rows, handed to `sink` in pieces of about a megabyte.
    void writeTsv(const ByteSink& sink) const;

private:
    struct Place {
        std::uint32_t stored = 0;  // bytes of the row in the stream
        std::uint32_t kept = 0;    // of those, the bytes written (fewer when the row was cut)
        // Cells up to the last non-empty one: the kept text holds filled - 1 tabs (none when 0).
        std::uint32_t filled = 0;
    };

    std::size_t _streamSize() const noexcept { return _scratch.size() + _tailSize; }
    // Appends the cell at `column` of the last row; an empty text adds nothing until a later cell.
    void _appendCell(std::string_view text, std::size_t column);
    // Room for `more` bytes at the end of the stream, after the last row's text.
    char* _room(std::size_t more);
    // Copies `size` bytes of the stream from `offset`.
    void _read(std::size_t offset, std::size_t size, char* out) const;
    void _shape(std::size_t rows, std::size_t columns);

    bool _spill;
    std::deque<Place> _rows;        // no copy of them all when they grow
    ScratchFile _scratch;           // the start of the stream, once spilled
    std::unique_ptr<char[]> _tail;  // the rest of the stream
    std::size_t _tailSize = 0;
    std::size_t _tailCapacity = 0;
    std::size_t _lastStart = 0;  // where the last row's text starts in the stream
    // Where row _cursorRow starts, for takeRow's walk through the rows in order.
    std::size_t _cursorRow = 0;
    std::size_t _cursorOffset = 0;
    std::uint64_t _cellBytes = 0;
    std::size_t _widest = 0;  // the most cells any row given with addRow has, empty ones too
    // How the finished rows are written: how many, and how many cells each.
    std::size_t _writtenRows = 0;
    std::size_t _width = 0;
};

// The sheets of a workbook as TSV: each is handed on when its reading is done, then dropped, so one
// sheet's rows are held at a time.
class TsvSheets final : public WorkbookSink {
public:
    using Handler = std::function<void(const std::string& name, const TsvRows& rows)>;

    explicit TsvSheets(Handler handle) : _handle(std::move(handle)) {}

    std::unique_ptr<RowSink> newRows() const override { return std::make_unique<TsvRows>(true); }
    void addSheet(const std::string& name, std::unique_ptr<RowSink> rows, std::int64_t usedRows,
                  std::int64_t usedColumns) override;

private:
    Handler _handle;
};

}  // namespace kelvo
