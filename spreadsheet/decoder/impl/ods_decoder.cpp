/*
 * Fills the decoder's tables from an archive's content.xml while the decoder is being constructed.
 * One walk over the document gathers the style elements and, for each table, its row elements; the
 * styles are then stored by name, because cells keep pointers to them. Each row is read in two
 * steps: first its cell values, to learn where the last value stands, then the rows and cells
 * themselves with their repeat counts expanded. Rows and cells after the last value are left out,
 * and sheet limits and budgets are checked before copies are made. Errors start as plain messages
 * and gain column, row and table on the way out.
 */
#include "spreadsheet/decoder/impl/ods_decoder.h"

#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/date_time.h"
#include "core/extensions/string_extension.h"
#include "core/limits.h"
#include "core/numbers.h"
#include "core/utf8.h"

namespace kelvo {
namespace {

constexpr std::string_view kContentPart = "content.xml";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// A failure inside one cell, raised with its column; the table adds the row and the table name.
class CellError : public std::runtime_error {
public:
    CellError(std::int64_t column, const std::string& message) : std::runtime_error(message), column(column) {}
    // Counts from 1 with the repeats of earlier cells included, so it is a sheet column and not
    // the index of the element.
    std::int64_t column;
};

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

bool isAsciiBlank(unsigned char c) noexcept { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

// Byte length of the white-space character (Unicode White_Space or the byte-order mark) that starts
// at `at`, or 0.
std::size_t blankAt(std::string_view s, std::size_t at) noexcept {
    // Reading past the end gives 0, which matches no test below, so a sequence cut off at the end
    // of the text is no blank.
    auto byte = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    unsigned char c = byte(at);
    if (isAsciiBlank(c)) return 1;
    if (c == 0xC2) return byte(at + 1) == 0x85 || byte(at + 1) == 0xA0 ? 2 : 0;
    unsigned b = byte(at + 1), d = byte(at + 2);
    if (c == 0xE1) return b == 0x9A && d == 0x80 ? 3 : 0;
    if (c == 0xE2 && b == 0x80) return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF ? 3 : 0;
    if (c == 0xE2) return b == 0x81 && d == 0x9F ? 3 : 0;
    if (c == 0xE3) return b == 0x80 && d == 0x80 ? 3 : 0;
    if (c == 0xEF) return b == 0xBB && d == 0xBF ? 3 : 0;
    return 0;
}

std::string_view trimWhiteSpace(std::string_view s) noexcept {
    while (std::size_t length = blankAt(s, 0)) s.remove_prefix(length);
    // A blank at the end is found by trying starts 1, 2 and 3 bytes before the end. The length
    // must equal n, so that the blank reaches exactly to the end: in " x" the start at n = 2 is a
    // blank of length 1, and cutting 2 bytes there would lose the x.
    for (;;) {
        std::size_t length = 0;
        for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
            if (blankAt(s, s.size() - n) == n) {
                length = n;
                break;
            }
        }
        if (length == 0) return s;
        s.remove_suffix(length);
    }
}

// Column letters of a 1-based column number: 1 -> A, 27 -> AA.
std::string columnLetters(std::int64_t column) {
    std::string letters;
    // There is no letter for zero, hence the column - 1 in both places. For 28, 27 % 26 = 1 gives
    // B, then 27 / 26 = 1 gives A in front: AB. For 702 the result is ZZ. Zero or less gives an
    // empty text.
    for (; column > 0; column = (column - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
    return letters;
}

// A repeat count read for locating an error only: an unreadable count counts as one.
std::int64_t lenientRepeat(pugi::xml_node element, std::string_view attribute) {
    std::optional<std::string_view> text = xml::attribute(element, attribute);
    if (!text) return 1;
    std::optional<std::int64_t> count = parseInteger(*text);
    // Negative counts become 0, since such a row or cell adds nothing when it is parsed either.
    return count ? std::max<std::int64_t>(*count, 0) : 1;
}

// Expects b to be zero or more, which lenientRepeat ensures; a negative b would overflow the
// subtraction. The counts come from the document, so their plain sum could pass the range of the
// type.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept {
    return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

// Zero and negative counts are returned as they are; the callers treat them as "adds nothing". The
// message names no place, as the callers add it.
std::int64_t readRepeat(pugi::xml_node element, std::string_view attribute) {
    std::optional<std::string_view> text = xml::attribute(element, attribute);
    if (!text) return 1;
    std::optional<std::int64_t> count = parseInteger(*text);
    if (!count) throw std::runtime_error(std::string(attribute) + " " + quoted(*text) + " is not a whole number");
    return *count;
}

// The attributes that make a cell's value, gathered in one pass (the first of a repeated name wins).
struct ValueAttributes {
    // The views point into the attribute texts of the document, so this object must not outlive
    // it.
    explicit ValueAttributes(pugi::xml_node cell) : element(cell) {
        for (pugi::xml_attribute attribute = cell.first_attribute(); attribute; attribute = attribute.next_attribute()) {
            std::string_view name = attribute.name();
            std::optional<std::string_view>* slot = nullptr;
            if (name.starts_with("office:")) {
                name.remove_prefix(7);
                slot = name == "value-type"      ? &type
                       : name == "value"         ? &value
                       : name == "boolean-value" ? &booleanValue
                       : name == "date-value"    ? &dateValue
                       : name == "time-value"    ? &timeValue
                                                 : nullptr;
            } else if (name == "table:formula") {
                slot = &formula;
            }
            // Attributes that play no part in the value leave the slot null. Testing for an empty
            // slot is what lets the first of a repeated name win.
            if (slot != nullptr && !*slot) *slot = std::string_view(attribute.value());
        }
    }

    // Called only for the attribute that the cell's type asks for, so a missing one is an error
    // there and goes unnoticed for other types.
    std::string_view required(const std::optional<std::string_view>& attribute, std::string_view name) const {
        if (!attribute) throw std::runtime_error(std::string(element.name()) + " element without " + std::string(name));
        return *attribute;
    }

    pugi::xml_node element;
    std::optional<std::string_view> type, value, booleanValue, dateValue, timeValue, formula;
};

// The value without its first and last character, counted as UTF-16 code units like the documents'
// own tools count them: a character outside the Basic Multilingual Plane at either end loses one
// half, and the half left over becomes U+FFFD. Then H, M and | become ':'.
std::string timeText(std::string_view value) {
    std::size_t units = 0;
    for (unsigned char c : value) {
        // Continuation bytes are skipped and a four-byte character counts as two units.
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    if (units < 2) throw std::runtime_error("office:time-value " + quoted(value) + " is shorter than two characters");
    auto lead = static_cast<unsigned char>(value.front());
    std::size_t firstLength = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Here firstLength would be 4 and lastStart 0, and without this return each end would add a
    // U+FFFD for the same character.
    if (units == 2 && firstLength == 4) return {};  // one wide character: both halves go
    // Steps back from the last byte over continuation bytes to the start of the last character. A
    // four-byte character followed by "S" has 3 units, firstLength 4 and lastStart 4: nothing lies
    // between, and only the U+FFFD for the first half is left.
    std::size_t lastStart = value.size() - 1;
    while (lastStart > 0 && (static_cast<unsigned char>(value[lastStart]) & 0xC0) == 0x80) --lastStart;
    std::string text;
    text.reserve(value.size() + 4);
    if (firstLength == 4) text += kReplacementCharacter;
    text.append(value.substr(firstLength, lastStart - firstLength));
    if (value.size() - lastStart == 4) text += kReplacementCharacter;
    for (char& c : text) {
        if (c == 'H' || c == 'M' || c == '|') c = ':';
    }
    return text;
}

// A text node's text with every "\r\n" as "\n".
void appendText(const char* text, std::string& out) {
    for (;;) {
        const char* cr = std::strchr(text, '\r');
        if (cr == nullptr) {
            out.append(text);
            return;
        }
        // Looking one byte ahead stays within the text, since at worst it meets the terminating
        // zero. For "a\r\nb" this appends "a" and goes on at "\nb"; a CR without LF is kept as it
        // is.
        if (cr[1] == '\n') {
            out.append(text, cr);
        } else {
            out.append(text, cr + 1);
        }
        text = cr + 1;
    }
}

// Appends what a text mark stands for and gives true, or gives false for any other element.
bool appendMark(pugi::xml_node element, std::string& out) {
    if (xml::isElementNamed(element, "text:s")) {
        // A mark without text:c stands for one space. Zero or a negative count adds nothing, but
        // the element still counts as a mark.
        std::int64_t count = 1;
        if (std::optional<std::string_view> c = xml::attribute(element, "text:c")) {
            std::optional<std::int64_t> parsed = parseInteger(*c);
            if (!parsed) throw std::runtime_error("text:c " + quoted(*c) + " of a space mark is not a whole number");
            count = *parsed;
        }
        // This comes before the sum below, so that the count is already bounded when it is added
        // to the size of the text.
        if (count > limits::kMaxSpaceMarkCount) {
            throw std::runtime_error("text:c " + std::to_string(count) + " of a space mark is more than " +
                                     std::to_string(limits::kMaxSpaceMarkCount) + " spaces");
        }
        // The text built so far includes the cell's earlier paragraphs, so many small marks cannot
        // together pass the limit unnoticed.
        if (count > 0 && out.size() + static_cast<std::size_t>(count) > limits::kMaxCellTextBytes) {
            throw std::runtime_error("space marks make a text of more than " + std::to_string(limits::kMaxCellTextBytes) +
                                     " bytes");
        }
        if (count > 0) out.append(static_cast<std::size_t>(count), ' ');
        return true;
    }
    if (xml::isElementNamed(element, "text:tab")) {
        out += '\t';
        return true;
    }
    if (xml::isElementNamed(element, "text:line-break")) {
        out += '\n';
        return true;
    }
    return false;
}

// Covered cells are taken like ordinary ones; leaving them out would shift the later cells of the
// row to the left.
bool isNamedCell(pugi::xml_node node) noexcept {
    return xml::isElementNamed(node, "table:table-cell") || xml::isElementNamed(node, "table:covered-table-cell");
}

}  // namespace

// Gives the node itself when it is a cell, else the nearest cell among its later siblings, or a
// null node when there is none.
pugi::xml_node OdsDecoder::CellElements::Iterator::_skip(pugi::xml_node node) noexcept {
    while (node && !isNamedCell(node)) node = node.next_sibling();
    return node;
}

// The base class takes the archive before the body runs, so the content can be read here. A
// failure leaves by exception and no half-filled decoder comes into being.
OdsDecoder::OdsDecoder(ZipArchive archive) : SpreadsheetDecoder(std::move(archive)) { _parseContent(); }

void OdsDecoder::_parseContent() {
    std::string bytes = _archive.readRequired(kContentPart);
    XmlDocument document = XmlDocument::parse(decodeUtf8(std::move(bytes), kContentPart), kContentPart);
    // The elements found are handles into the document, which therefore has to live until the last
    // table is parsed.
    ContentElements found = _findElements(document);
    // Must come before the tables: cells look their style up by name, and one not yet stored would
    // silently become the default style.
    _parseStyles(found.styles);
    for (const TableElement& table : found.tables) {
        std::optional<std::string_view> name = xml::attribute(table.element, "table:name");
        if (!name) throw std::runtime_error("content.xml: a table:table element has no table:name");
        _parseTable(table.rows, std::string(trimWhiteSpace(*name)));
    }
}

OdsDecoder::ContentElements OdsDecoder::_findElements(const XmlDocument& document) {
    // pugixml's own traversal: iterative, and faster than stepping through the node handles.
    class Walker : public pugi::xml_tree_walker {
    public:
        ContentElements found;

        bool for_each(pugi::xml_node& node) override {
            if (node.type() != pugi::node_element) return true;
            // The first element after a table's subtree is never deeper than the table, so closing
            // tables here keeps `_open` to the tables around this node.
            while (!_open.empty() && _open.back().depth >= depth()) _open.pop_back();
            const char* name = node.name();
            if (std::strcmp(name, "table:table-row") == 0) {
                // With a table nested in a cell of another, both are open, so the inner table's
                // rows are added to the outer one as well as to their own.
                for (const OpenTable& table : _open) found.tables[table.index].rows.push_back(node);
            } else if (std::strcmp(name, "table:table") == 0) {
                // The index is taken before the table is added, so it is that of the new entry.
                _open.push_back({found.tables.size(), depth()});
                found.tables.push_back({node, {}});
            } else if (std::strcmp(name, "style:style") == 0) {
                found.styles.push_back(node);
            }
            // Returning false would end the whole traversal, not just skip this subtree.
            return true;
        }

    private:
        struct OpenTable {
            // An index and not a pointer, because the list of tables may move its entries as it
            // grows.
            std::size_t index;
            int depth;
        };
        std::vector<OpenTable> _open;
    };
    Walker walker;
    document.root().traverse(walker);
    // The result is a member of the walker, so without the move it would be copied.
    return std::move(walker.found);
}

void OdsDecoder::_parseStyles(const std::vector<pugi::xml_node>& styleElements) {
    // The style rows of the tables hold pointers to the entries of this map; it must not be
    // cleared or lose entries while those rows are in use.
    _cellStylesByName.clear();
    for (pugi::xml_node style : styleElements) {
        std::optional<std::string_view> name = xml::attribute(style, "style:name");
        if (!name) throw std::runtime_error("content.xml: a style:style element has no style:name");
        if (!xml::attribute(style, "style:family")) {
            throw std::runtime_error("content.xml: style:style " + quoted(*name) + " has no style:family");
        }
        pugi::xml_node properties = xml::firstDescendant(style, "style:table-cell-properties");
        // A style without cell properties is not stored, and cells that name it get the default
        // style.
        if (!properties) continue;
        CellStyle cellStyle = CellStyle::defaultStyle();
        if (std::optional<std::string_view> background = xml::attribute(properties, "fo:background-color")) {
            // Takes out the first '#' and puts an opaque alpha in front: "#ffcc00" becomes
            // "FFFFCC00". The foreground is always the default black.
            std::string colour(*background);
            if (std::size_t hash = colour.find('#'); hash != std::string::npos) colour.erase(hash, 1);
            cellStyle = CellStyle("FF000000", "FF" + toUpperCase(colour));
        }
        // Assigning in place keeps the entry where it is.
        if (auto it = _cellStylesByName.find(*name); it != _cellStylesByName.end()) {
            // When a name occurs twice, the later style wins.
            it->second = std::move(cellStyle);
        } else {
            _cellStylesByName.emplace(std::string(*name), std::move(cellStyle));
        }
    }
}

void OdsDecoder::_parseTable(const std::vector<pugi::xml_node>& rowElements, const std::string& tableName) {
    SpreadsheetTable& table = _tables.put(tableName, SpreadsheetTable());
    auto where = [&](std::int64_t row) { return "content.xml: table " + quoted(tableName) + ", row " + std::to_string(row) + ": "; };
    auto atCell = [&](std::int64_t row, std::int64_t column) {
        return "content.xml: table " + quoted(tableName) + ", cell " + columnLetters(column) + std::to_string(row) + ": ";
    };
    // Counts only rows already stored; the empty rows still waiting are not in it.
    auto nextRow = [&] { return static_cast<std::int64_t>(table.tableRows.size()) + 1; };

    // Rows without value since the last row with one. They are appended once a later row holds a
    // value; those still waiting at the end are the trailing empty rows and are never expanded.
    std::vector<pugi::xml_node> emptyRows;
    for (pugi::xml_node row : rowElements) {
        std::size_t kept = 0;
        try {
            // Reads the values before anything of this row is stored, as whether it holds one
            // decides what happens to it and to the empty rows before it.
            kept = _readRowCells(row, _rowCells);
        } catch (const CellError& error) {
            std::int64_t rowNumber = nextRow();
            // The waiting empty rows come before the failing one. With 2 rows stored and an empty
            // row repeated 3 times waiting, the failing row is 3 + 3 = 6.
            for (pugi::xml_node empty : emptyRows) rowNumber = saturatingAdd(rowNumber, lenientRepeat(empty, "table:number-rows-repeated"));
            throw std::runtime_error(atCell(rowNumber, error.column) + error.what());
        }
        if (kept == 0) {
            emptyRows.push_back(row);
            continue;
        }
        try {
            // An empty row is stored without cells; only its repeat count matters.
            for (pugi::xml_node empty : emptyRows) _parseRow(empty, table, {});
            emptyRows.clear();
            // Cells after the last value are cut off here, so a trailing empty cell repeated
            // across the sheet is never expanded.
            _parseRow(row, table, std::span<ReadCell>(_rowCells).first(kept));
        } catch (const CellError& error) {
            // CellError is itself a runtime_error, so its handler must stand before the general
            // one or the column would be lost.
            throw std::runtime_error(atCell(nextRow(), error.column) + error.what());
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(where(nextRow()) + error.what());
        }
    }
    _normalizeTable(table);
    // Charges the table once, at its final size; the checks in _parseRow come earlier, before
    // copies are made.
    _spendCells(table.usedRows * table.usedColumns);
}

// Fills the buffer with every cell of the row and returns how many of them, from the first, reach
// up to the last one with a value. Elements are counted here, not columns: for "a", empty, "b",
// empty the result is 3, whatever their repeats. The buffer is cleared and reused for the next
// row.
std::size_t OdsDecoder::_readRowCells(pugi::xml_node rowElement, std::vector<ReadCell>& cells) const {
    cells.clear();
    std::size_t kept = 0;
    for (pugi::xml_node cell : _findCells(rowElement)) {
        CellValue value;
        try {
            value = _readCell(cell);
        } catch (const std::runtime_error& error) {
            // The column is worked out only on failure, by adding the repeats of the cells before:
            // after one cell repeated 3 times the failing cell is in column 1 + 3 = 4.
            std::int64_t column = 1;
            for (pugi::xml_node before : _findCells(rowElement)) {
                if (before == cell) break;
                column = saturatingAdd(column, lenientRepeat(before, "table:number-columns-repeated"));
            }
            throw CellError(column, error.what());
        }
        // A cell with an empty paragraph holds an empty text, which counts as a value and keeps
        // the row.
        if (!isNothing(value)) kept = cells.size() + 1;
        cells.push_back({cell, std::move(value)});
    }
    return kept;
}

void OdsDecoder::_parseRow(pugi::xml_node rowElement, SpreadsheetTable& table, std::span<ReadCell> keptCells) const {
    ValueRow rowValues;
    CellStyleRow rowStyles;
    rowValues.reserve(keptCells.size());
    rowStyles.reserve(keptCells.size());
    // Moves the values out of the caller's buffer, so a row's cells can be parsed only once after
    // they are read.
    for (ReadCell& cell : keptCells) _parseCell(cell.element, std::move(cell.value), table, rowValues, rowStyles);

    std::int64_t repeated = _getRowRepeated(rowElement);
    // Such a row is not stored, but its values are still passed on to be counted.
    if (repeated <= 0) {
        _countFilledRow(table, rowValues);
        return;
    }
    // Subtracting on the right avoids the sum of the stored rows and a count that may be near the
    // limit of its type.
    if (repeated > limits::kMaxRows - static_cast<std::int64_t>(table.tableRows.size())) {
        throw std::runtime_error("repeated " + std::to_string(repeated) + " times, the row passes the last sheet row " +
                                 std::to_string(limits::kMaxRows));
    }
    auto copies = static_cast<std::size_t>(repeated - 1);
    if (copies > 0) {
        // Copies are refused before they are made: a short row element can stand for billions of cells.
        std::int64_t rows = static_cast<std::int64_t>(table.tableRows.size()) + repeated;
        // The check is made on the full rectangle, as wide as the widest row. With 10 rows stored,
        // 5 repeats, 4 used columns and 6 cells in this row, it is 15 * 6 = 90 cells.
        std::int64_t columns = std::max(table.usedColumns, static_cast<std::int64_t>(rowValues.size()));
        _checkCellBudget(rows, columns);
        _checkCells(rows * columns);
        std::uint64_t rowText = 0;
        for (const CellValue& value : rowValues) {
            if (const auto* text = std::get_if<std::string>(&value)) rowText += text->size();
        }
        // The first instance of the row was charged cell by cell in _parseCell, so only the copies
        // are charged here.
        _spendText(rowText, copies);
    }
    // The copies must be made before the originals are moved from below. Values and styles grow in
    // step, so that a row has the same index in both.
    table.tableRows.insert(table.tableRows.end(), copies, rowValues);
    table.tableStyles.insert(table.tableStyles.end(), copies, rowStyles);
    table.tableRows.push_back(std::move(rowValues));
    table.tableStyles.push_back(std::move(rowStyles));
    // Uses the stored row, as rowValues has been moved from.
    _countFilledRow(table, table.tableRows.back());
}

std::int64_t OdsDecoder::_getRowRepeated(pugi::xml_node rowElement) {
    return readRepeat(rowElement, "table:number-rows-repeated");
}

void OdsDecoder::_parseCell(pugi::xml_node cellElement, CellValue value, SpreadsheetTable& table, ValueRow& rowValues,
                            CellStyleRow& rowStyles) const {
    // Taken before the row grows, so an error in a repeated cell names the first column it would
    // fill.
    auto column = static_cast<std::int64_t>(rowValues.size()) + 1;
    try {
        std::int64_t repeated = _getCellRepeated(cellElement);
        CellStyleRef style = &CellStyle::defaultStyle();
        if (std::optional<std::string_view> name = xml::attribute(cellElement, "table:style-name")) {
            // A style name that is not stored leaves the default in place and is no error.
            if (auto it = _cellStylesByName.find(*name); it != _cellStylesByName.end()) style = &it->second;
        }
        if (repeated <= 0) {
            _countFilledColumn(table, rowValues, value);
            return;
        }
        if (repeated > limits::kMaxColumns - static_cast<std::int64_t>(rowValues.size())) {
            throw std::runtime_error("repeated " + std::to_string(repeated) +
                                     " times, the cell passes the last sheet column " +
                                     columnLetters(limits::kMaxColumns));
        }
        // Charged before the copies below are made, so a long text with a large repeat count is
        // refused without using the memory.
        if (const auto* text = std::get_if<std::string>(&value)) _spendText(text->size(), static_cast<std::uint64_t>(repeated));
        // For a count of 3 this makes 2 copies and the value itself becomes the third; styles get
        // all 3 at once, which keeps both rows equally long.
        rowValues.insert(rowValues.end(), static_cast<std::size_t>(repeated - 1), value);
        rowValues.push_back(std::move(value));
        rowStyles.insert(rowStyles.end(), static_cast<std::size_t>(repeated), style);
        _countFilledColumn(table, rowValues, rowValues.back());
    } catch (const std::runtime_error& error) {
        throw CellError(column, error.what());
    }
}

std::int64_t OdsDecoder::_getCellRepeated(pugi::xml_node cellElement) {
    return readRepeat(cellElement, "table:number-columns-repeated");
}

// The type decides which attribute gives the value. A cell without a type, or with one not named
// here, takes its text from its paragraphs.
CellValue OdsDecoder::_readCell(pugi::xml_node cellElement) {
    ValueAttributes attributes(cellElement);
    if (attributes.type) {
        std::string_view type = *attributes.type;
        if (type == "float" || type == "percentage" || type == "currency") {
            Number number = parseNumber(attributes.required(attributes.value, "office:value"));
            // A numeric cell with exactly this formula becomes a truth value: true when its number
            // is 1, else false.
            if (attributes.formula == "of:=TRUE()") return std::visit([](auto n) { return n == 1; }, number);
            // Keeps the kind of number that was parsed, so a whole number does not turn into a
            // real one.
            return std::visit([](auto n) { return CellValue(n); }, number);
        }
        if (type == "boolean") {
            // Text other than "true", in whatever case, gives false and no error.
            std::string_view truth = attributes.required(attributes.booleanValue, "office:boolean-value");
            // No character outside ASCII lower-cases into "true".
            return truth.size() == 4 && equalsIgnoreCase(truth, "true");
        }
        if (type == "date") return isoDateValueToText(attributes.required(attributes.dateValue, "office:date-value"));
        if (type == "time") return timeText(attributes.required(attributes.timeValue, "office:time-value"));
    }
    // Tells a cell without paragraphs, which is nothing, from one with an empty paragraph, which
    // is an empty text. Testing the text instead would also lose line breaks: an empty paragraph
    // followed by "b" must give "\nb".
    bool any = false;
    std::string text;
    for (pugi::xml_node paragraph : xml::children(cellElement, "text:p")) {
        if (any) text += '\n';
        any = true;
        _readString(paragraph, text);
    }
    if (!any) return std::monostate{};
    return text;
}

void OdsDecoder::_readString(pugi::xml_node element, std::string& text) {
    // Pre-order walk through the parent links: no recursion, however deep the nesting.
    pugi::xml_node node = element.first_child();
    while (node) {
        pugi::xml_node down;
        switch (node.type()) {
        case pugi::node_pcdata: appendText(node.value(), text); break;
        case pugi::node_element:
            // A mark has been written out in full, so its children are not visited.
            if (!appendMark(node, text)) down = node.first_child();
            break;
        default: break;
        }
        if (down) {
            node = down;
            continue;
        }
        while (node != element && !node.next_sibling()) node = node.parent();
        // The climb above stops at the paragraph or at a node with a next sibling. Reaching the
        // paragraph ends the walk; going on to its sibling would read the next paragraph into this
        // one.
        node = node == element ? pugi::xml_node() : node.next_sibling();
    }
}

}  // namespace kelvo
