/*
 * Finds out from a workbook's bytes which decoder reads it, and holds what the decoders share: the
 * way a finished sheet goes to the caller's sink, the limits on cells and text, and the
 * conversions of cell references and values. When the options call for a sheet's layout,
 * _sheetsFor puts a sink of held rows in front of the caller's, and _addSheet later fills merged
 * ranges, drops hidden places and passes the remaining rows on. Cells and text bytes are counted
 * over the whole workbook, so many modest sheets can reach a limit together. Going over a limit
 * throws limitExceeded.
 */
#include "spreadsheet/decoder/spreadsheet_decoder.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <stdexcept>

#include "core/limits.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/utf8.h"
#include "kelvo/error.h"
#include "spreadsheet/decoder/ods/ods_decoder.h"
#include "spreadsheet/decoder/unsupported_format_error.h"
#include "spreadsheet/decoder/xls/container.h"
#include "spreadsheet/decoder/xls/xls_decoder.h"
#include "spreadsheet/decoder/xlsb/xlsb_decoder.h"
#include "spreadsheet/decoder/xlsx/xlsx_decoder.h"

namespace kelvo {
namespace {

constexpr std::string_view kOdsMimeType = "application/vnd.oasis.opendocument.spreadsheet";

bool isAscii(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Decodes one UTF-8 code point at `at` (input already checked by the caller's reading) and advances.
char32_t nextCodePoint(std::string_view text, std::size_t& at) noexcept {
    // Bytes past the end read as 0, so a sequence cut short at the end of the text is not read
    // beyond it.
    auto byte = [&](std::size_t i) -> char32_t { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    char32_t c = byte(at);
    if (c < 0x80) return ++at, c;
    // A continuation byte met on its own counts as length 1, so `at` moves forward whatever the
    // input and the callers' loops end.
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // The lead byte gives its low bits and each following byte six more: C3 A9 gives 0x03, then
    // 0x03 << 6 | 0x29 = 0xE9.
    char32_t value = length == 4 ? c & 0x07 : length == 3 ? c & 0x0F : length == 2 ? c & 0x1F : c;
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(at + i) & 0x3F);
    at += length;
    return value;
}

}  // namespace

namespace {

// Excel 2 to 4 files are their records alone, without a container; they are not read.
void refuseOldBiffFile(std::string_view bytes) {
    if (std::optional<std::string> kind = oldBiffFileKind(bytes))
        throw Error(ErrorCode::unsupportedFormat, *kind + ", which is not read");
}

}  // namespace

// Tries the formats by container: a compound document goes to the XLS decoder, a bare old record
// file is refused, and everything else has to open as a zip archive, whose parts then decide.
std::unique_ptr<SpreadsheetDecoder> SpreadsheetDecoder::decode(std::string_view bytes, WorkbookSink& sheets,
                                                               const detail::ReadTuning& tuning,
                                                               const ReadOptions& options) {
    if (isCompoundDocument(bytes)) return std::make_unique<XlsDecoder>(bytes, sheets, tuning, options);
    refuseOldBiffFile(bytes);
    std::optional<ZipArchive> archive;
    try {
        archive.emplace(ZipArchive::borrowing(bytes));
    } catch (const std::runtime_error&) {
        // Bytes that do not even begin as an archive are said for what they are, not in the archive
        // library's words ("Not a zip archive"); a damaged archive keeps those.
        if (!bytes.starts_with("PK")) throw ContentMismatchError(describeContent(contentKindOf(bytes)));
        // Rethrows the archive library's own exception unchanged.
        throw;
    }
    if (options.progress) {
        // The callback is copied into the lambda, so it does not depend on `options` staying
        // alive. The count is capped at the file's size, so the caller is not told of more than
        // the total.
        archive->reportProgress([progress = options.progress, total = static_cast<std::uint64_t>(bytes.size())](
                                    std::uint64_t taken) { progress(std::min(taken, total), total); });
    }
    return _newSpreadsheetDecoder(std::move(*archive), sheets, tuning, options);
}

std::string SpreadsheetDecoder::columnLetters(std::int64_t column) {
    std::string letters;
    // There is no digit for zero in column letters, hence the `column - 1` at each step. For 28:
    // 27 % 26 = 1 gives B, 27 / 26 = 1 gives A, so "AB"; 26 gives "Z" and stops. Zero or a
    // negative column gives an empty text.
    for (; column > 0; column = (column - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
    return letters;
}

std::unique_ptr<SpreadsheetDecoder> SpreadsheetDecoder::_newSpreadsheetDecoder(ZipArchive archive, WorkbookSink& sheets,
                                                                               const detail::ReadTuning& tuning,
                                                                               const ReadOptions& options) {
    // A mimetype entry settles the matter: with any type but the ODS one the archive is refused,
    // even if it also holds an Excel workbook part.
    if (std::optional<std::string> mimetype = archive.read("mimetype")) {
        // Exactly the ODS type: a trailing line break or another type is not recognised.
        if (decodeUtf8(std::move(*mimetype), "mimetype") == kOdsMimeType) {
            return std::make_unique<OdsDecoder>(std::move(archive), sheets, tuning, options);
        }
        throw UnsupportedFormatError();
    }
    // Excel's place for the workbook part, else the one the package relationships name.
    if (archive.contains(kXlsxWorkbookPart) || findXlsxWorkbookPart(archive)) {
        return std::make_unique<XlsxDecoder>(std::move(archive), sheets, tuning, options);
    }
    // Reached only when no XLSX workbook part was found, so an archive with both kinds is read as
    // XLSX.
    if (archive.contains(kXlsbWorkbookPart))
        return std::make_unique<XlsbDecoder>(std::move(archive), sheets, tuning, options);
    throw UnsupportedFormatError();
}

// The caller's sink behind rows that wait for their sheet's layout.
class SpreadsheetDecoder::LayoutSheets final : public WorkbookSink {
public:
    explicit LayoutSheets(WorkbookSink& sheets) : inner(sheets) {}

    // Every sink made here is a LayoutRows around one of the caller's own, which is what lets
    // _addSheet cast without a check in release builds.
    std::unique_ptr<RowSink> newRows() const override { return std::make_unique<LayoutRows>(inner.newRows()); }
    // Decoders hand their sheets on through _addSheet, which has the layout.
    void addSheet(const std::string&, std::unique_ptr<RowSink>, std::int64_t, std::int64_t) override {
        throw std::logic_error("a sheet read for its layout is handed on through SpreadsheetDecoder::_addSheet");
    }

    // A reference only: the caller's sink has to outlive this wrapper.
    WorkbookSink& inner;
};

SpreadsheetDecoder::SpreadsheetDecoder(ReadOptions options) : _options(std::move(options)) {}

// Defined here because LayoutSheets is complete only in this file, and destroying the member that
// owns one needs the complete type.
SpreadsheetDecoder::~SpreadsheetDecoder() = default;

// Gives the sink to read into: the caller's own, or the wrapper when the layout is wanted. The
// wrapper belongs to this decoder, and _addSheet recognises it by its address, so the sink
// returned here is the one to pass on there.
WorkbookSink& SpreadsheetDecoder::_sheetsFor(WorkbookSink& sheets) {
    if (!_wantsLayout()) return sheets;
    _layoutSheets = std::make_unique<LayoutSheets>(sheets);
    return *_layoutSheets;
}

// Hands a read sheet on and returns the number of cells it covers, after filling and dropping
// where the layout applies. The count is only returned, not added to `_cellsSpent` here.
std::int64_t SpreadsheetDecoder::_addSheet(WorkbookSink& sheets, const std::string& name, std::unique_ptr<RowSink> rows,
                                           std::int64_t usedRows, std::int64_t usedColumns, const SheetLayout& layout) {
    // Without the wrapper the rows are already of the caller's kind and go on untouched; `layout`
    // is then ignored.
    if (!_layoutSheets || &sheets != _layoutSheets.get()) {
        sheets.addSheet(name, std::move(rows), usedRows, usedColumns);
        return usedRows * usedColumns;
    }
    assert(dynamic_cast<LayoutRows*>(rows.get()) != nullptr);  // made by LayoutSheets::newRows
    auto& held = static_cast<LayoutRows&>(*rows);
    // Filled first, where the ranges are: a range whose top-left cell is hidden still shows its value
    // in the cells that are not.
    if (_options.fillMerged) _fillMerged(held, layout, usedRows, usedColumns);
    // Both steps change `usedRows` and `usedColumns` through references, so the code below works
    // with the size of the shown grid.
    if (_options.skipHidden) _dropHidden(held, layout, usedRows, usedColumns);
    // The shown rows go on as a reader would place them; each row's memory goes as it is handed on.
    RowSink& inner = *held._inner;
    // Held rows beyond `usedRows` are left out, such as those after the last shown value once
    // _dropHidden has run.
    const std::size_t count = std::min(held._values.size(), static_cast<std::size_t>(usedRows));
    for (std::size_t i = 0; i < count; ++i) {
        inner.addPlace();
        // A row without values or styles still keeps its place, so that the rows after it stay at
        // their index.
        if (!held._values[i].empty() || !held._styles[i].empty()) inner.storeRow(held._values[i], held._styles[i]);
        // Swapping with a temporary frees the row's memory at once, where clear() would keep its
        // capacity; the held copy thus shrinks while the inner sink grows.
        ValueRow().swap(held._values[i]);
        CellStyleRow().swap(held._styles[i]);
    }
    _layoutSheets->inner.addSheet(name, std::move(held._inner), usedRows, usedColumns);
    return usedRows * usedColumns;
}

// Copies the top-left cell of each merged range, value and style, over the rest of the range. A
// value may widen the used grid up to the limits; a style alone is clipped to the grid as it
// stands. All limits are checked before the lists grow for a range.
void SpreadsheetDecoder::_fillMerged(LayoutRows& rows, const SheetLayout& layout, std::int64_t& usedRows,
                                     std::int64_t& usedColumns) const {
    std::vector<ValueRow>& values = rows._values;
    std::vector<CellStyleRow>& styles = rows._styles;
    // Ranges do not overlap in a sound file, so together they fill no more than the grid holds; many
    // overlapping ranges of a hostile one would make work without end.
    std::int64_t filled = 0;
    for (const CellRange& range : layout.merged) {
        const std::int64_t top = std::max<std::int64_t>(range.firstRow, 0);
        const std::int64_t left = std::max<std::int64_t>(range.firstColumn, 0);
        // Ends are clamped to the largest sheet the limits allow, which also keeps the sums and
        // products below small enough for 64 bits.
        std::int64_t bottom = std::min(range.lastRow, limits::kMaxRows - 1);
        std::int64_t right = std::min(range.lastColumn, limits::kMaxColumns - 1);
        // Skips ranges that are reversed or wholly outside, and those of a single cell, which have
        // nothing to fill.
        if (top > bottom || left > right || (top == bottom && left == right)) continue;
        const auto r0 = static_cast<std::size_t>(top);
        const auto c0 = static_cast<std::size_t>(left);
        // Copies, not references: resizing the rows below may move the cells they come from. A
        // corner beyond the stored cells stays without value or style.
        CellValue value;
        CellStyleRef style = nullptr;
        if (r0 < values.size() && c0 < values[r0].size()) value = values[r0][c0];
        if (r0 < styles.size() && c0 < styles[r0].size()) style = styles[r0][c0];
        if (isNothing(value)) {
            // Nothing to show: the style alone, where the grid reaches anyway.
            if (style == nullptr) continue;
            // Clipped so that a merely coloured range does not make the sheet larger. With 10 used
            // rows, a range over rows 8 to 500 ends at row 9.
            bottom = std::min(bottom, usedRows - 1);
            right = std::min(right, usedColumns - 1);
            if (bottom < top || right < left) continue;
        } else {
            const std::int64_t rowsNeeded = std::max(usedRows, bottom + 1);
            const std::int64_t columnsNeeded = std::max(usedColumns, right + 1);
            // This check comes first because it catches a product that overflows, so the
            // multiplication on the next line is sound. The next check sets the same grid against
            // what the workbook has already spent.
            _checkCellBudget(rowsNeeded, columnsNeeded);
            _checkCells(rowsNeeded * columnsNeeded);
            if (const auto* text = std::get_if<std::string>(&value))
                _spendText(text->size(), static_cast<std::uint64_t>((bottom - top + 1) * (right - left + 1) - 1));
            // The larger size stays for the ranges that follow, so a later range with a style
            // alone may reach into it.
            usedRows = rowsNeeded;
            usedColumns = columnsNeeded;
        }
        const std::int64_t area = (bottom - top + 1) * (right - left + 1);
        // Compared with what is left rather than added first. Overlapping cells count once for
        // each range, since each range writes them again.
        if (area > limits::kMaxTableCells - filled) {
            throw Error(ErrorCode::limitExceeded, "the merged ranges of a sheet would fill more than " +
                                                      std::to_string(limits::kMaxTableCells) + " cells");
        }
        filled += area;
        const auto last = static_cast<std::size_t>(bottom);
        const auto width = static_cast<std::size_t>(right) + 1;
        // Grown by the length of `values` alone, which serves both lists because they are kept
        // equally long.
        if (values.size() <= last) {
            values.resize(last + 1);
            styles.resize(last + 1);
        }
        for (std::size_t r = r0; r <= last; ++r) {
            // Rows are widened only as far as the range needs and not made equally long; cells
            // added left of the range stay empty.
            if (values[r].size() < width) values[r].resize(width);
            if (styles[r].size() < width) styles[r].resize(width, nullptr);
            for (std::size_t c = c0; c < width; ++c) {
                // The corner already holds the value and style being copied.
                if (r == r0 && c == c0) continue;
                values[r][c] = value;
                styles[r][c] = style;
            }
        }
    }
}

namespace {

// Which of `size` places the spans cover; empty when they cover none. Spans may be as long as the
// sheet and many: counted by where they start and end, not place by place.
std::vector<bool> coveredPlaces(const std::vector<IndexSpan>& spans, std::int64_t size) {
    // One entry more than there are places, so that a span reaching the last place can still mark
    // its end. Spans 1 to 2 and 2 to 3 over 5 places leave the marks 0, 1, 1, -1, -1, 0; their
    // running sums 0, 1, 2, 1, 0 cover places 1 to 3.
    std::vector<std::int64_t> starts(static_cast<std::size_t>(size) + 1);
    bool any = false;
    for (const IndexSpan& span : spans) {
        const std::int64_t first = std::max<std::int64_t>(span.first, 0);
        const std::int64_t last = std::min(span.last, size - 1);
        if (first > last) continue;
        ++starts[static_cast<std::size_t>(first)];
        --starts[static_cast<std::size_t>(last) + 1];
        any = true;
    }
    // An empty result lets the caller skip the work for that direction altogether.
    if (!any) return {};
    std::vector<bool> covered(static_cast<std::size_t>(size));
    std::int64_t open = 0;
    for (std::size_t i = 0; i < covered.size(); ++i) covered[i] = (open += starts[i]) > 0;
    return covered;
}

// Moves the entries of `row` not at a hidden place together; places beyond `hidden` are kept.
template <typename Cell>
void dropPlaces(std::vector<Cell>& row, const std::vector<bool>& hidden) {
    std::size_t to = 0;
    for (std::size_t c = 0; c < row.size(); ++c) {
        if (c < hidden.size() && hidden[c]) continue;
        // Entries move only towards the front, to places already read, so nothing still needed is
        // overwritten. The test avoids moving an entry onto itself.
        if (to != c) row[to] = std::move(row[c]);
        ++to;
    }
    row.resize(to);
}

}  // namespace

// Closes up the rows and columns that are shown, in place and in order, then measures the grid
// again. Cells with a style but no value do not count towards the new size, and if no value is
// left the grid becomes 0 by 0.
void SpreadsheetDecoder::_dropHidden(LayoutRows& rows, const SheetLayout& layout, std::int64_t& usedRows,
                                     std::int64_t& usedColumns) {
    const std::vector<bool> hiddenRows = coveredPlaces(layout.hiddenRows, usedRows);
    const std::vector<bool> hiddenColumns = coveredPlaces(layout.hiddenColumns, usedColumns);
    // With nothing hidden the size stays as given and is not measured again.
    if (hiddenRows.empty() && hiddenColumns.empty()) return;
    std::vector<ValueRow>& values = rows._values;
    std::vector<CellStyleRow>& styles = rows._styles;
    // The grid shrinks to the last value that is still shown.
    std::size_t kept = 0;
    std::int64_t lastRow = 0;
    std::int64_t width = 0;
    const std::size_t count = std::min(values.size(), static_cast<std::size_t>(usedRows));
    for (std::size_t r = 0; r < count; ++r) {
        if (!hiddenRows.empty() && hiddenRows[r]) continue;
        if (!hiddenColumns.empty()) {
            // Values and styles are closed up with the same hidden columns, so a value and its
            // style still share an index even where the two rows differ in length.
            dropPlaces(values[r], hiddenColumns);
            dropPlaces(styles[r], hiddenColumns);
        }
        // Searched from the right, so the first value found gives the row's width and the search
        // can stop.
        for (std::size_t c = values[r].size(); c-- > 0;) {
            if (!isNothing(values[r][c])) {
                width = std::max(width, static_cast<std::int64_t>(c) + 1);
                lastRow = static_cast<std::int64_t>(kept) + 1;
                break;
            }
        }
        // `kept` trails `r` by the hidden rows passed so far. Without this test a row would be
        // moved onto itself while nothing has been skipped yet.
        if (kept != r) {
            values[kept] = std::move(values[r]);
            styles[kept] = std::move(styles[r]);
        }
        ++kept;
    }
    values.resize(kept);
    styles.resize(kept);
    // May be less than `kept`: rows after the last value remain in the lists, and _addSheet stops
    // before them.
    usedRows = lastRow;
    usedColumns = width;
}

// Gives a name not yet handed out by this decoder, because a sink replaces a sheet when its name
// comes again. Three sheets called "Data" become "Data", "Data (2)" and "Data (3)". The made-up
// names are remembered too, so a later sheet really called "Data (2)" becomes "Data (2) (2)".
std::string SpreadsheetDecoder::_distinctSheetName(const std::string& name) {
    if (_sheetNames.insert(name).second) return name;
    for (std::size_t copy = 2;; ++copy) {
        std::string candidate = name + " (" + std::to_string(copy) + ")";
        if (_sheetNames.insert(candidate).second) return candidate;
    }
}

// A row without any cells counts as empty as well.
bool SpreadsheetDecoder::_isEmptyRow(const ValueRow& row) noexcept {
    return std::all_of(row.begin(), row.end(), [](const CellValue& value) { return isNothing(value); });
}

// `rows` is the number of rows up to and including this one, not its index. Empty rows leave the
// count alone, so those at the end of a sheet are not counted, while those between filled rows
// are.
void SpreadsheetDecoder::_countFilledRow(SpreadsheetTable& table, std::size_t rows, const ValueRow& row) noexcept {
    if (_isNotEmptyRow(row)) table.usedRows = std::max(table.usedRows, static_cast<std::int64_t>(rows));
}

// Takes the row's present length as the column of `value`, so it has to be called while `value` is
// the last cell of `row`. Empty cells at the end therefore do not widen the table.
void SpreadsheetDecoder::_countFilledColumn(SpreadsheetTable& table, const ValueRow& row,
                                            const CellValue& value) noexcept {
    if (!isNothing(value)) table.usedColumns = std::max(table.usedColumns, static_cast<std::int64_t>(row.size()));
}

void SpreadsheetDecoder::_checkCellBudget(std::int64_t rows, std::int64_t columns) {
    std::int64_t cells = 0;
    // A product that does not fit in 64 bits is over the limit too; the message then leaves out
    // the cell count, which would be meaningless. A grid of exactly the limit passes.
    const bool overflow = __builtin_mul_overflow(rows, columns, &cells);
    if (overflow || cells > limits::kMaxTableCells) {
        std::string size = std::to_string(rows) + " rows by " + std::to_string(columns) + " columns";
        if (!overflow) size += " (" + std::to_string(cells) + " cells)";
        throw Error(ErrorCode::limitExceeded, "a table of " + size + " exceeds the limit of " +
                                                  std::to_string(limits::kMaxTableCells) + " cells");
    }
}

// Only asks whether the cells would still fit beside those already spent; _spendCells is what
// records them. Comparing with the room left avoids a sum that could overflow.
void SpreadsheetDecoder::_checkCells(std::int64_t cells) const {
    if (cells > limits::kMaxTableCells - _cellsSpent) {
        throw Error(ErrorCode::limitExceeded,
                    "the workbook's tables would hold more than " + std::to_string(limits::kMaxTableCells) + " cells");
    }
}

void SpreadsheetDecoder::_spendCells(std::int64_t cells) const {
    // Throws before the count changes, so a refused amount is not recorded.
    _checkCells(cells);
    _cellsSpent += cells;
}

void SpreadsheetDecoder::_spendText(std::uint64_t bytes, std::uint64_t copies) const {
    std::uint64_t total = 0;
    // An overflowing product is replaced by one more than the text limit, instead of going on with
    // a wrapped value that might look small.
    if (__builtin_mul_overflow(bytes, copies, &total)) total = limits::kMaxTextBytes + 1;
    _checkText(0, total);
    _textBytesSpent += total;
}

void SpreadsheetDecoder::_checkText(std::uint64_t pending, std::uint64_t bytes) const {
    _checkTextRoom(_textRoom(), pending, bytes);
}

void SpreadsheetDecoder::_checkTextRoom(std::uint64_t room, std::uint64_t pending, std::uint64_t bytes) {
    // `pending` is compared first because the numbers are unsigned: with a room of 10 and 12
    // pending, `room - pending` would wrap round to a huge number and let the text through.
    if (pending > room || bytes > room - pending) {
        throw Error(ErrorCode::limitExceeded,
                    "the workbook's texts would take more than " + std::to_string(limits::kMaxTextBytes) + " bytes");
    }
}

// Each kind of value has its own overload, so a truth value becomes "true" or "false" and is not
// taken for a number. An empty cell gives an empty text.
std::string SpreadsheetDecoder::valueToText(const CellValue& value) {
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& text) const { return text; }
        std::string operator()(std::int64_t whole) const { return wholeToText(whole); }
        std::string operator()(double real) const { return realToCellText(real); }
        std::string operator()(bool truth) const { return truth ? "true" : "false"; }
    };
    return std::visit(Visitor{}, value);
}

// Returns the column, counted from 1, and then the row number as written: "AB12" yields the
// letters "AB", leaves "12" and gives {28, 12}. Letters are gathered from the whole text but cut
// off the front by their number, so they have to stand before the digits. Plain ASCII is cut by
// bytes; a CR LF pair is excluded from that because it is one user-perceived character of two
// bytes.
std::pair<std::int64_t, std::int64_t> SpreadsheetDecoder::cellCoordsFromCellId(std::string_view cellId) {
    std::string letters;
    for (std::size_t at = 0; at < cellId.size();) {
        // Characters that are not letters give 0 and are passed over; what is kept is upper case.
        if (char32_t letter = _letterOnly(nextCodePoint(cellId, at))) letters += static_cast<char>(letter);
    }
    // The row is what follows as many user-perceived characters as there are letters.
    std::string rest = isAscii(cellId) && cellId.find("\r\n") == std::string_view::npos
                           ? std::string(cellId.substr(std::min(letters.size(), cellId.size())))
                           : getRange(cellId, static_cast<std::int64_t>(letters.size()));
    std::optional<std::int64_t> row = parseInteger(rest);
    if (!row)
        throw Error(ErrorCode::invalidContent,
                    "invalid cell reference '" + std::string(cellId) + "': '" + rest + "' is not a row number");
    return {lettersToNumeric(letters), *row};
}

// Reads the letters from the right with weights 1, 26, 676: "AB" is 2 * 1 + 1 * 26 = 28, the
// reverse of columnLetters. An empty text gives 0, and a number too large for 64 bits gives the
// largest one instead of overflowing.
std::int64_t SpreadsheetDecoder::lettersToNumeric(std::string_view letters) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    std::vector<char32_t> characters;
    for (std::size_t at = 0; at < letters.size();) characters.push_back(nextCodePoint(letters, at));
    std::int64_t sum = 0;
    std::int64_t weight = 1;
    for (std::size_t i = characters.size(); i-- > 0;) {
        char32_t letter = _letterOnly(characters[i]);
        // A character that is not a letter counts as 1, the same as A; the value is thus at least
        // 1 and safe to divide by below.
        std::int64_t value = letter == 0 ? 1 : static_cast<std::int64_t>(letter - U'A' + 1);
        if (weight > (kMax - sum) / value) return kMax;
        sum += value * weight;
        if (i == 0) break;
        if (weight > kMax / 26) return kMax;  // any further letter passes the largest number
        weight *= 26;
    }
    return sum;
}

// Gives the upper-case form of an ASCII letter and 0 for any other code point, accented letters
// included.
char32_t SpreadsheetDecoder::_letterOnly(char32_t codePoint) noexcept {
    if (codePoint >= U'A' && codePoint <= U'Z') return codePoint;
    if (codePoint >= U'a' && codePoint <= U'z') return codePoint - 32;
    return 0;
}

}  // namespace kelvo
