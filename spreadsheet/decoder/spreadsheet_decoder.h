#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/limits.h"
#include "core/zip_archive.h"
#include "kelvo/read_options.h"
#include "spreadsheet/decoder/read_tuning.h"
#include "spreadsheet/decoder/row_sink.h"
#include "spreadsheet/decoder/sheet_layout.h"
#include "spreadsheet/decoder/spreadsheet_table.h"

namespace kelvo {

// The shared frame of the workbook decoders: recognising the container, the budgets of cells and text,
// and cell references. A decoder does all of its work in its constructor, handing each sheet to the
// WorkbookSink it is given as it is read; the container it reads (a ZIP package, a compound document)
// is its own.
class SpreadsheetDecoder {
public:
    virtual ~SpreadsheetDecoder();
    SpreadsheetDecoder(const SpreadsheetDecoder&) = delete;
    SpreadsheetDecoder& operator=(const SpreadsheetDecoder&) = delete;

    // Decodes every sheet of the bytes of a whole file into `sheets`: a compound document (a binary
    // .xls workbook) when they start with its signature, else a ZIP archive. Throws "Spreadsheet
    // format unsupported" when the archive is neither an ODS, an XLSX nor an XLSB package. The bytes are the
    // caller's, kept until the decoder is gone; the decoder keeps what the sheets' style entries
    // point to.
    // `options` say what the caller asked for (kelvo/read_options.h).
    static std::unique_ptr<SpreadsheetDecoder> decode(std::string_view bytes, WorkbookSink& sheets,
                                                      const detail::ReadTuning& tuning = {},
                                                      const ReadOptions& options = {});

    // The text of a decoded value in a sheet cell.
    static std::string valueToText(const CellValue& value);

    // Column letters of a 1-based column number: 1 -> A, 27 -> AA.
    static std::string columnLetters(std::int64_t column);

    // "B3" -> {2, 3}: the column and the row, both counted from 1 as written. Throws when the rest
    // after the column letters is not a whole number.
    static std::pair<std::int64_t, std::int64_t> cellCoordsFromCellId(std::string_view cellId);

    // Column letters read in bijective base 26: A = 1, Z = 26, AA = 27; any other character counts
    // as A. Saturates at the largest 64-bit number instead of overflowing.
    static std::int64_t lettersToNumeric(std::string_view letters);

    // The code point for A to Z, its upper case for a to z, 0 for anything else.
    static char32_t _letterOnly(char32_t codePoint) noexcept;

    // Throws "a table of R rows by C columns (N cells) exceeds the limit of M cells" when a grid of
    // that size holds more than limits::kMaxTableCells cells. The normalised grid is at least as
    // large as the rows appended so far times the widest row, so a decoder calls this with those
    // counts before it appends rows (repeats, gap rows, a row padded to a far column): a hostile
    // count is then refused before it is allocated, not only at _normalizeTable.
    static void _checkCellBudget(std::int64_t rows, std::int64_t columns);

    static bool _isEmptyRow(const ValueRow& row) noexcept;
    static bool _isNotEmptyRow(const ValueRow& row) noexcept { return !_isEmptyRow(row); }
    // Call right after placing a row (or a run of copies of it): `rows` places in all so far.
    static void _countFilledRow(SpreadsheetTable& table, std::size_t rows, const ValueRow& row) noexcept;
    // Call right after appending a value (or a run of copies of it) to the row.
    static void _countFilledColumn(SpreadsheetTable& table, const ValueRow& row, const CellValue& value) noexcept;

    // Throws as _checkText does when `bytes` more, after `pending` bytes, would pass `room`, the bytes of
    // text that may still be booked: for the readers that book what they read once they are done.
    static void _checkTextRoom(std::uint64_t room, std::uint64_t pending, std::uint64_t bytes);

protected:
    explicit SpreadsheetDecoder(ReadOptions options = {});

    // How the caller asked the workbook to be read.
    const ReadOptions _options;
    // Tells the caller each message (ReadOptions::warn).
    void _warn(const std::vector<std::string>& messages) const {
        if (_options.warn)
            for (const std::string& message : messages) _options.warn(message);
    }

    // All tables of a workbook are held at once, so the cell and text budgets are the workbook's:
    // _checkCells throws when `cells` more would pass the cells budget, _spendCells also books
    // them; _spendText books the bytes of a text stored `copies` times.
    void _checkCells(std::int64_t cells) const;
    void _spendCells(std::int64_t cells) const;
    void _spendText(std::uint64_t bytes, std::uint64_t copies = 1) const;
    // Throws as _spendText would when `bytes` more, after `pending` bytes that are not booked yet,
    // would pass the text budget; books nothing.
    void _checkText(std::uint64_t pending, std::uint64_t bytes) const;
    // The bytes of text that may still be booked.
    std::uint64_t _textRoom() const noexcept { return limits::kMaxTextBytes - _textBytesSpent; }

    // Accounting only: the decoders' const reading steps book what they store.
    mutable std::int64_t _cellsSpent = 0;
    mutable std::uint64_t _textBytesSpent = 0;

    // The name a sheet is handed on under: its own, or, when an earlier sheet has it already (two
    // names that trimming made equal), the name spreadsheet programs give a copy, "Data (2)", "Data
    // (3)" and so on. No sheet is dropped for its name.
    std::string _distinctSheetName(const std::string& name);

    // Whether the readers gather each sheet's layout (SheetLayout): only when an option uses it.
    bool _wantsLayout() const noexcept { return _options.skipHidden || _options.fillMerged; }
    // Whether a sheet that the workbook hides is left out, unread.
    bool _skipsSheet(bool hidden) const noexcept { return _options.skipHidden && hidden; }
    // The sink a decoder reads into: `sheets` itself, or, when the options use the layout, one whose
    // rows wait for it (LayoutRows) and go on to `sheets` at _addSheet. Call once, with the caller's sink.
    WorkbookSink& _sheetsFor(WorkbookSink& sheets);
    // Hands the sheet read into `rows` (a sink of `sheets`) on: with merged ranges filled and then
    // hidden rows and columns left out, as the options ask. Gives the cells of the sheet's grid, for
    // the decoder to book. Filling counts against the cell and text budgets before it allocates: a
    // range over the whole sheet is refused as any grid that size is.
    std::int64_t _addSheet(WorkbookSink& sheets, const std::string& name, std::unique_ptr<RowSink> rows,
                           std::int64_t usedRows, std::int64_t usedColumns, const SheetLayout& layout = {});

private:
    class LayoutSheets;

    std::unordered_set<std::string> _sheetNames;
    std::unique_ptr<LayoutSheets> _layoutSheets;

    void _fillMerged(LayoutRows& rows, const SheetLayout& layout, std::int64_t& usedRows,
                     std::int64_t& usedColumns) const;
    static void _dropHidden(LayoutRows& rows, const SheetLayout& layout, std::int64_t& usedRows,
                            std::int64_t& usedColumns);

    static std::unique_ptr<SpreadsheetDecoder> _newSpreadsheetDecoder(ZipArchive archive, WorkbookSink& sheets,
                                                                      const detail::ReadTuning& tuning,
                                                                      const ReadOptions& options);
};

}  // namespace kelvo
