/*
 * Turns the content.xml of an OpenDocument package into sheets for a WorkbookSink, with the
 * constructor driving the whole run. The stream and the tree reading call the same handler
 * methods, so what follows from an element is decided here once for both. Styles fill two name
 * lookups that later tables and cells consult; a table then grows in _table from beginTable
 * through column and row until endTable moves it to _read. Cells and texts are booked against
 * budgets while tables grow, and those counts are part of the state that must be reset when a
 * second reading starts.
 */
#include "spreadsheet/decoder/ods/ods_decoder.h"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/cell_text.h"
#include "core/failure.h"
#include "core/limits.h"
#include "core/numbers.h"
#include "core/read_ahead_source.h"
#include "core/text.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "core/xml_document.h"
#include "core/xml_namespaces.h"
#include "kelvo/error.h"

namespace kelvo {
namespace {

using ods::quoted;

constexpr std::string_view kContentPart = "content.xml";
constexpr std::string_view kRowsRepeated = "table:number-rows-repeated";
constexpr std::string_view kColumnsRepeated = "table:number-columns-repeated";

// A password-protected package encrypts content.xml and says so in its manifest; the encrypted bytes
// would only read as malformed UTF-8. A manifest that cannot be read says nothing.
void refuseEncryptedContent(const ZipArchive& archive) {
    constexpr std::string_view kManifest = "META-INF/manifest.xml";
    std::optional<std::string> manifest;
    try {
        manifest = archive.read(kManifest);
    } catch (const std::runtime_error&) {
        return;
    }
    // A plain text search comes first, so a manifest that never mentions encryption costs no
    // parse. A hit proves nothing yet, since the words may belong to another entry.
    if (!manifest || manifest->find("encryption-data") == std::string::npos) return;
    bool encrypted = false;
    try {
        XmlDocument document = XmlDocument::parse(decodeUtf8(std::move(*manifest), kManifest), kManifest);
        static const xml::NamespaceNames names{{"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0", "manifest"}};
        document.renameByNamespace(names, true);
        for (pugi::xml_node entry : xml::descendants(document.root(), "manifest:file-entry")) {
            // Encryption of some other part does not matter here: the entry must name content.xml
            // itself and have the encryption element as a child.
            if (xml::attribute(entry, "manifest:full-path") == kContentPart &&
                xml::firstChild(entry, "manifest:encryption-data"))
                encrypted = true;
        }
    } catch (const std::runtime_error&) {
        return;
    }
    // Thrown outside the try blocks, so that their handlers cannot mistake the refusal for an
    // unreadable manifest.
    if (encrypted) {
        throw Error(ErrorCode::encrypted, "an encrypted workbook (\"encryption-data\" of content.xml in " +
                                              std::string(kManifest) + "), which is not read");
    }
}

// The strict reading of a repeat count: a missing attribute means once, and text that is no whole
// number is an error. Zero and negative counts are passed on, so callers must handle them before
// using the count as a size.
std::int64_t readRepeat(std::optional<std::string_view> text, std::string_view attribute) {
    if (!text) return 1;
    std::optional<std::int64_t> count = parseInteger(*text);
    if (!count)
        throw Error(ErrorCode::invalidContent, std::string(attribute) + " " + quoted(*text) + " is not a whole number");
    return *count;
}

// A row or column hidden by hand ("collapse") or by a filter.
bool isHidden(std::optional<std::string_view> visibility) {
    if (!visibility) return false;
    const std::string_view value = trimWhiteSpace(*visibility);
    return value == "collapse" || value == "filter";
}

// A span of rows or columns read for the layout only: beyond the sheet counts as to its end, and a
// count that does not read as one.
std::int64_t spanOf(std::optional<std::string_view> text, std::int64_t most) {
    if (!text) return 1;
    const std::optional<std::int64_t> count = parseInteger(trimWhiteSpace(*text));
    // With a most of 100, "250" gives 100, while "0" and "-3" give 1, so a caller can add the span
    // minus one without going backwards.
    return count ? std::clamp<std::int64_t>(*count, 1, most) : 1;
}

}  // namespace

OdsDecoder::OdsDecoder(ZipArchive archive, WorkbookSink& sheets, const detail::ReadTuning& tuning,
                       const ReadOptions& options)
    : SpreadsheetDecoder(options), _archive(std::move(archive)), _sheets(_sheetsFor(sheets)), _tuning(tuning) {
    // Must come before the content is read, or an encrypted package would be reported as malformed
    // text instead.
    refuseEncryptedContent(_archive);
    try {
        _readContent();
    } catch (const std::bad_alloc&) {
        // The table name is empty before the first table and between tables, because endTable
        // resets _table; the failure then names content.xml.
        throw Error(ErrorCode::outOfMemory, "not enough memory", {},
                    _table.name.empty() ? std::string(kContentPart) : "table " + quoted(_table.name));
    }
}

void OdsDecoder::_readContent() {
    if (_tuning.stream && _parseContentStreamed()) {
        _streamed = true;
    } else {
        // The stream's partial work is dropped, with what it booked against the budgets.
        _read.clear();
        // A fresh _table also sets the position back to 0, so the tree reading numbers unnamed
        // tables from the start again.
        _table = {};
        _cellStylesByName.clear();
        _hiddenTableStyles.clear();
        _cellsSpent = 0;
        _textBytesSpent = 0;
        _parseContentDocument();
    }
    for (ReadTable& read : _read) {
        _table.name = read.name;  // what a failure names
        // Booked again as handed on: filling merged ranges may widen the grid.
        _cellsSpent -= read.table.usedRows * read.table.usedColumns;
        // A table of 3 rows by 4 columns was booked as 12 cells in endTable. Those 12 are given
        // back first, so if the sheet comes out as 5 by 4, the budget holds 20 for it and not 32.
        _spendCells(_addSheet(_sheets, _distinctSheetName(read.name), std::move(read.rows), read.table.usedRows,
                              read.table.usedColumns, read.layout));
    }
}

bool OdsDecoder::_parseContentStreamed() {
    // Declared before the read-ahead source that draws on it, so it is destroyed after that
    // source.
    std::optional<ZipArchive::EntryReader> reader;
    try {
        reader = _archive.openEntry(kContentPart);
    } catch (const std::runtime_error&) {
        return false;  // the whole-document parse reports it
    }
    // A missing entry is no error yet: the tree reading asks for the same part with readRequired.
    if (!reader) return false;
    // Inflating takes a third of the time of reading what it gives: on a second core it is free.
    ReadAheadSource inflated([&](char* buffer, std::size_t size) { return reader->read(buffer, size); });
    // Small pieces (ReadTuning) come in every size up to pieceBytes, so that every step of the reading
    // meets the end of what has been read.
    const std::size_t piece = _tuning.pieceBytes;
    std::size_t slices = 0;
    return ods::readContentStream(
        [&](char* buffer, std::size_t size) {
            // With a piece of 4 the requests are for 1, 2, 3, 4, 1, 2 bytes and so on, capped at
            // the size asked for. The leading 1 keeps a request from being zero bytes, and a piece
            // of 0 skips the modulo.
            return inflated.read(buffer, piece > 0 ? std::min<std::size_t>(size, 1 + slices++ % piece) : size);
        },
        *this, piece > 0 ? piece : XmlScanner::kWindowReadBytes, _options.values == CellValues::shown);
}

void OdsDecoder::_parseContentDocument() {
    std::string bytes = _archive.readRequired(kContentPart);
    XmlDocument document = XmlDocument::parse(decodeUtf8(std::move(bytes), kContentPart), kContentPart);
    // The prefixes must be settled before the tree is read, because the reader matches element
    // names as fixed text.
    document.renameByNamespace(ods::odsNamespaces(), true);
    ods::readContentTree(document, *this, _options.values == CellValues::shown);
}

void OdsDecoder::style(const ods::StyleFields& fields) {
    // Name and family are demanded of a style even when nothing below would use it, so a faulty
    // style fails the document whether or not the layout is gathered.
    if (!fields.name) throw std::runtime_error("content.xml: a style:style element has no style:name");
    if (!fields.hasFamily) {
        throw std::runtime_error("content.xml: style:style " + quoted(*fields.name) + " has no style:family");
    }
    if (_wantsLayout()) {
        // A later style of the same name replaces an earlier one, as for cell styles.
        if (fields.tableDisplay && trimWhiteSpace(*fields.tableDisplay) == "false") {
            _hiddenTableStyles.emplace(*fields.name);
        } else if (auto it = _hiddenTableStyles.find(*fields.name); it != _hiddenTableStyles.end()) {
            _hiddenTableStyles.erase(it);
        }
    }
    // Styles without cell properties get no entry; a cell that names one falls back to the default
    // style in _parseCell.
    if (!fields.hasProperties) return;
    CellStyle cellStyle = CellStyle::defaultStyle();
    if (fields.background) {
        std::string colour(*fields.background);
        // "#ffcc00" loses its hash and is put in upper case, which gives "FFFFCC00" with the
        // prefix.
        if (std::size_t hash = colour.find('#'); hash != std::string::npos) colour.erase(hash, 1);
        cellStyle = CellStyle("FF000000", "FF" + toUpperCase(colour));
    }
    // Assigning in place keeps the entry where it is.
    if (auto it = _cellStylesByName.find(*fields.name); it != _cellStylesByName.end()) {
        it->second = std::move(cellStyle);
    } else {
        _cellStylesByName.emplace(std::string(*fields.name), std::move(cellStyle));
    }
}

void OdsDecoder::beginTable(std::optional<std::string_view> name, std::optional<std::string_view> styleName) {
    // Counted for named and skipped tables too, so that the number in a made-up name is the
    // table's place in the document.
    ++_table.position;
    _table.nextRow = 0;
    _table.nextColumn = 0;
    _table.layout = {};
    // The set is filled only when the layout is gathered; otherwise it is empty and the table
    // counts as not hidden.
    _table.layout.hidden = styleName && _hiddenTableStyles.contains(*styleName);
    if (name) {
        _table.name = std::string(trimWhiteSpace(*name));
    } else {
        // Named as LibreOffice names it: by its place, unless a table before took that name.
        std::size_t number = _table.position;
        // A third table without a name tries "Sheet3" first, then "Sheet4" if a table already in
        // _read has that name, and so on.
        do _table.name = "Sheet" + std::to_string(number++);
        while (
            std::any_of(_read.begin(), _read.end(), [&](const ReadTable& read) { return read.name == _table.name; }));
    }
    _table.emptyRows.clear();
    _table.table = SpreadsheetTable();
    _table.rows = _sheets.newRows();
}

void OdsDecoder::cellFailed(const ods::CellError& error) {
    // Rows still waiting in emptyRows are not in the sink yet, so they are added here. With 4 rows
    // in the sink and one waiting row repeated 3 times, the failing cell is in row 8.
    auto rowNumber = static_cast<std::int64_t>(_table.rows->rowCount()) + 1;
    for (const EmptyRow& empty : _table.emptyRows) {
        rowNumber = ods::saturatingAdd(rowNumber, ods::lenientRepeat(empty.repeated));
    }
    _failCell(rowNumber, error);
}

void OdsDecoder::_failCell(std::int64_t row, const ods::CellError& error) const {
    // The error brings its column and code, the caller the row: column 3 in row 7 is reported as
    // cell C7.
    const std::string place = "content.xml: table " + quoted(_table.name) + ", cell " +
                              SpreadsheetDecoder::columnLetters(error.column) + std::to_string(row);
    throw Error(error.code(), place + ": " + error.what(), {}, place);
}

void OdsDecoder::column(std::optional<std::string_view> repeated, std::optional<std::string_view> visibility) {
    if (!_wantsLayout()) return;
    // Columns count from 0 here and the stored range includes both ends: an element starting at 2
    // and repeated 3 times moves nextColumn to 5 and, if hidden, adds the range 2 to 4. One that
    // covers nothing adds no range.
    const std::int64_t first = _table.nextColumn;
    _table.nextColumn = ods::saturatingAdd(first, ods::lenientRepeat(repeated));
    if (isHidden(visibility) && _table.nextColumn > first)
        _table.layout.hiddenColumns.push_back({first, _table.nextColumn - 1});
}

void OdsDecoder::row(std::optional<std::string_view> repeated, std::optional<std::string_view> visibility,
                     std::vector<ods::Cell>& cells, std::size_t kept) {
    if (_wantsLayout()) {
        const std::int64_t first = _table.nextRow;
        _table.nextRow = ods::saturatingAdd(first, ods::lenientRepeat(repeated));
        if (isHidden(visibility) && _table.nextRow > first)
            _table.layout.hiddenRows.push_back({first, _table.nextRow - 1});
        // A spanning cell merges the cells it covers, from its place in the row's first copy.
        std::int64_t column = 0;
        // Goes through all the cells and not just the kept ones, since a merged cell without value
        // still shapes the layout.
        for (const ods::Cell& cell : cells) {
            if (column >= limits::kMaxColumns) break;
            if (cell.columnsSpanned || cell.rowsSpanned) {
                const std::int64_t columns = spanOf(cell.columnsSpanned, limits::kMaxColumns);
                const std::int64_t rows = spanOf(cell.rowsSpanned, limits::kMaxRows);
                // Both corners are included and count from 0: a cell at row 4, column 1 that spans
                // 3 rows and 2 columns gives 4, 1, 6, 2. A span of one by one is no merge.
                if (first < limits::kMaxRows && (columns > 1 || rows > 1))
                    _table.layout.merged.push_back({first, column, first + rows - 1, column + columns - 1});
            }
            column = ods::saturatingAdd(column, ods::lenientRepeat(cell.repeated));
        }
    }
    if (kept == 0) {
        // The count is stored as a string of its own because the row waits beyond this call. It is
        // not checked until the row is appended, so a bad count on a trailing empty row raises no
        // error.
        _table.emptyRows.push_back({repeated ? std::optional<std::string>(*repeated) : std::nullopt});
        return;
    }
    // Worked out afresh at each use: by the time a handler below asks, the waiting rows already
    // placed are in the sink, so cellFailed's extra sum is not needed.
    auto nextRow = [&] { return static_cast<std::int64_t>(_table.rows->rowCount()) + 1; };
    try {
        // The waiting rows must go in before this one, because a row's place in the sheet is
        // simply the order in which the sink gets it.
        for (const EmptyRow& empty : _table.emptyRows) _appendRow(empty.repeated, _table, {}, {});
        _table.emptyRows.clear();
        _placeRow(repeated, _table, std::span<ods::Cell>(cells).first(kept));
    } catch (const ods::CellError& error) {
        // A cell failure knows its column and is reported by cell; other failures can name only
        // the row.
        _failCell(nextRow(), error);
    } catch (const std::runtime_error& error) {
        failWithin(error, "content.xml: table " + quoted(_table.name) + ", row " + std::to_string(nextRow()),
                   ErrorCode::invalidContent);
    }
}

void OdsDecoder::endTable() {
    _table.emptyRows.clear();
    _table.emptyRows.shrink_to_fit();
    const SpreadsheetTable table = _table.table;
    // A skipped table has still been read in full, so a fault in it has already been thrown. Its
    // rows are dropped with the reset below, and no cells are booked for it here.
    if (!_skipsSheet(_table.layout.hidden)) {
        // Checked here, before the next table is read, as evening the rows out at the end checks it.
        _checkCellBudget(table.usedRows, table.usedColumns);
        _spendCells(table.usedRows * table.usedColumns);
        _read.push_back({std::move(_table.name), std::move(_table.rows), table, std::move(_table.layout)});
    }
    const std::size_t position = _table.position;  // places count on through the document
    _table = {};
    _table.position = position;
}

void OdsDecoder::_placeRow(std::optional<std::string_view> repeated, TableInProgress& table,
                           std::span<ods::Cell> keptCells) const {
    ValueRow rowValues;
    CellStyleRow rowStyles;
    // Nearly every row is as wide as its kept cells, which are mostly not repeated.
    rowValues.reserve(keptCells.size());
    rowStyles.reserve(keptCells.size());
    // Builds the row once, whatever its repeat count; values and styles grow side by side and stay
    // equally long.
    for (ods::Cell& cell : keptCells) _parseCell(cell, table.table, rowValues, rowStyles);

    _appendRow(repeated, table, std::move(rowValues), std::move(rowStyles));
}

void OdsDecoder::_appendRow(std::optional<std::string_view> repeatedText, TableInProgress& inProgress,
                            ValueRow rowValues, CellStyleRow rowStyles) const {
    SpreadsheetTable& table = inProgress.table;
    RowSink& sink = *inProgress.rows;
    std::int64_t repeated = readRepeat(repeatedText, kRowsRepeated);
    // A count of zero or less stores nothing, yet the row is still shown to _countFilledRow
    // together with the table's sizes.
    if (repeated <= 0) {
        _countFilledRow(table, sink.rowCount(), rowValues);
        return;
    }
    // Compares with the room left instead of adding, so a huge count cannot overflow. With a limit
    // of 100 and 98 rows stored, 2 more fit and 3 are refused.
    if (repeated > limits::kMaxRows - static_cast<std::int64_t>(sink.rowCount())) {
        throw Error(ErrorCode::limitExceeded, "repeated " + std::to_string(repeated) +
                                                  " times, the row passes the last sheet row " +
                                                  std::to_string(limits::kMaxRows));
    }
    auto copies = static_cast<std::size_t>(repeated - 1);
    if (copies > 0) {
        // Copies are refused before they are made: a short row element can stand for billions of cells.
        std::int64_t rows = static_cast<std::int64_t>(sink.rowCount()) + repeated;
        // The check takes the table as a full rectangle: 10 stored rows, 5 more to come, 4 used
        // columns and a row 6 wide make 15 by 6, or 90 cells.
        std::int64_t columns = std::max(table.usedColumns, static_cast<std::int64_t>(rowValues.size()));
        _checkCellBudget(rows, columns);
        _checkCells(rows * columns);
        std::uint64_t rowText = 0;
        for (const CellValue& value : rowValues) {
            if (const auto* text = std::get_if<std::string>(&value)) rowText += text->size();
        }
        // _parseCell has already booked the texts of one copy, so only the further ones are added:
        // a 4-byte text in a row repeated 3 times adds 8 here.
        _spendText(rowText, copies);
    }
    // Asked before the texts are cleaned and the row is stored, so that the answer rests on the
    // values as read.
    const bool filled = _isNotEmptyRow(rowValues);
    if (rowValues.empty() && rowStyles.empty()) {
        // Empty rows take places without storing anything, in one call whatever the count: 3 rows
        // and a repeat of 5 give places up to 8.
        sink.addPlacesUpTo(sink.rowCount() + static_cast<std::size_t>(repeated));
        return;
    }
    // Rows become sheet rows as they are stored: their texts are cleaned once, before any copy is made.
    if (sink.wantsCleanTexts()) {
        for (CellValue& value : rowValues) {
            if (auto* text = std::get_if<std::string>(&value)) cleanCell(*text);
        }
    }
    for (std::size_t copy = 0; copy < copies; ++copy) {
        // The sink gets a fresh pair of vectors for each copy, which leaves the originals whole
        // for the next round and for the last store below.
        ValueRow values = rowValues;
        CellStyleRow styles = rowStyles;
        sink.addPlace();
        sink.storeRow(values, styles);
    }
    sink.addPlace();
    sink.storeRow(rowValues, rowStyles);
    // The sink's count includes the empty rows before this one, so usedRows is the number of the
    // last filled row and not how many rows are filled.
    if (filled) table.usedRows = std::max(table.usedRows, static_cast<std::int64_t>(sink.rowCount()));
}

void OdsDecoder::_parseCell(ods::Cell& cell, SpreadsheetTable& table, ValueRow& rowValues,
                            CellStyleRow& rowStyles) const {
    // Taken before anything is appended, so an error names the first column the cell would fill,
    // counted from 1.
    auto column = static_cast<std::int64_t>(rowValues.size()) + 1;
    CellValue& value = cell.value;
    try {
        std::int64_t repeated = readRepeat(cell.repeated, kColumnsRepeated);
        CellStyleRef style = &CellStyle::defaultStyle();
        if (cell.styleName) {
            // A style name that is not in the map is no error; the cell keeps the default style.
            if (auto it = _cellStylesByName.find(*cell.styleName); it != _cellStylesByName.end()) style = &it->second;
        }
        if (repeated <= 0) {
            // The cell takes no column, but its value is still shown to _countFilledColumn.
            _countFilledColumn(table, rowValues, value);
            return;
        }
        if (repeated > limits::kMaxColumns - static_cast<std::int64_t>(rowValues.size())) {
            throw Error(ErrorCode::limitExceeded, "repeated " + std::to_string(repeated) +
                                                      " times, the cell passes the last sheet column " +
                                                      SpreadsheetDecoder::columnLetters(limits::kMaxColumns));
        }
        // Booked before the copies are made, so a text too large for the budget is refused before
        // it takes up memory.
        if (const auto* text = std::get_if<std::string>(&value))
            _spendText(text->size(), static_cast<std::uint64_t>(repeated));
        // A cell repeated 3 times is copied twice here and then moved in as the third, which saves
        // one copy of its text.
        rowValues.insert(rowValues.end(), static_cast<std::size_t>(repeated - 1), value);
        rowValues.push_back(std::move(value));
        rowStyles.insert(rowStyles.end(), static_cast<std::size_t>(repeated), style);
        // Looks at the value inside the row, because the cell's own has just been moved away.
        _countFilledColumn(table, rowValues, rowValues.back());
    } catch (const std::runtime_error& error) {
        // Adds the column while keeping the code of the original error; row() catches this and
        // adds the table and row number.
        throw ods::CellError(column, error.what(), codeOf(error, ErrorCode::invalidContent));
    }
}

}  // namespace kelvo
