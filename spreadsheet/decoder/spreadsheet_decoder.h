#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/limits.h"
#include "core/zip_archive.h"
#include "kelvo/ordered_map.h"
#include "kelvo/sheet.h"
#include "spreadsheet/decoder/spreadsheet_table.h"

namespace kelvo {

// The shared frame of the workbook decoders: the decoded tables in workbook order, the bookkeeping of
// used rows and columns, and cell references. A decoder does all of its work in its constructor; the
// container it reads (a ZIP package, a compound document) is its own.
class SpreadsheetDecoder {
public:
    virtual ~SpreadsheetDecoder() = default;
    SpreadsheetDecoder(const SpreadsheetDecoder&) = delete;
    SpreadsheetDecoder& operator=(const SpreadsheetDecoder&) = delete;

    // What a decoder is to hand out: typed tables, or sheets ready to use. A decoder asked for sheets
    // may convert rows as it goes (and then hold only the sizes in its tables); releaseSheets() gives
    // the same sheets either way.
    enum class Output : std::uint8_t { tables, sheets };

    // Decodes every sheet of the bytes of a whole file: a compound document (a binary .xls workbook)
    // when they start with its signature, else a ZIP archive. Throws "Spreadsheet format unsupported"
    // when the archive is neither an ODS, an XLSX nor an XLSB package.
    static std::unique_ptr<SpreadsheetDecoder> decodeBytes(std::string bytes, Output output = Output::tables);
    // The same for bytes read with readBytesInParts.
    static std::unique_ptr<SpreadsheetDecoder> decodeBytes(FileBytes bytes, Output output = Output::tables);

    const OrderedMap<SpreadsheetTable>& tables() const noexcept { return _tables; }
    // Hands the tables over for conversion; their styles still belong to this decoder.
    OrderedMap<SpreadsheetTable> releaseTables() noexcept { return std::move(_tables); }

    // The text of a decoded value in a sheet cell.
    static std::string valueToText(const CellValue& value);

    // Turns a normalised table into a sheet of texts and styles; the table's texts are moved out.
    static Sheet toSheet(SpreadsheetTable&& table);

    // Hands the sheets over in workbook order: toSheet of each table, unless the decoder made them
    // as it read.
    virtual OrderedMap<Sheet> releaseSheets();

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

    // Cuts and pads the table to exactly usedRows rows of usedColumns entries. Throws, before
    // padding anything, when that grid would exceed the cell budget (_checkCellBudget).
    static void _normalizeTable(SpreadsheetTable& table);
    // Throws "a table of R rows by C columns (N cells) exceeds the limit of M cells" when a grid of
    // that size holds more than limits::kMaxTableCells cells. The normalised grid is at least as
    // large as the rows appended so far times the widest row, so a decoder calls this with those
    // counts before it appends rows (repeats, gap rows, a row padded to a far column): a hostile
    // count is then refused before it is allocated, not only at _normalizeTable.
    static void _checkCellBudget(std::int64_t rows, std::int64_t columns);

    static bool _isEmptyRow(const ValueRow& row) noexcept;
    static bool _isNotEmptyRow(const ValueRow& row) noexcept { return !_isEmptyRow(row); }
    // Call right after appending a row (or a run of copies of it) to the table.
    static void _countFilledRow(SpreadsheetTable& table, const ValueRow& row) noexcept;
    // Call right after appending a value (or a run of copies of it) to the row.
    static void _countFilledColumn(SpreadsheetTable& table, const ValueRow& row, const CellValue& value) noexcept;

    // Throws as _checkText does when `bytes` more, after `pending` bytes, would pass `room`, the bytes of
    // text that may still be booked: for the readers that book what they read once they are done.
    static void _checkTextRoom(std::uint64_t room, std::uint64_t pending, std::uint64_t bytes);

protected:
    SpreadsheetDecoder() = default;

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

    bool _update = false;
    bool _resolveSpans = false;
    OrderedMap<SpreadsheetTable> _tables;

private:
    static std::unique_ptr<SpreadsheetDecoder> _newSpreadsheetDecoder(ZipArchive archive, Output output);
    static std::unique_ptr<SpreadsheetDecoder> _newXlsDecoder(std::string_view bytes, Output output);
};

}  // namespace kelvo
