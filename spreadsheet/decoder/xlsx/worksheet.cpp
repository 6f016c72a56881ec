#include "spreadsheet/decoder/xlsx/worksheet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/cell_text.h"
#include "core/date_time.h"
#include "core/limits.h"
#include "core/numbers.h"
#include "core/parallel.h"
#include "kelvo/error.h"
#include "spreadsheet/decoder/number_format.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "spreadsheet/decoder/xlsx/shared_strings.h"
#include "spreadsheet/decoder/xlsx/worksheet_layout.h"

namespace kelvo {

using namespace xlsx_detail;

namespace {

// A worksheet part of at least two stretches is read in stretches on several threads, at most this
// many (see _readStretches).
constexpr std::size_t kStretchBytes = std::size_t{4} << 20;
constexpr std::size_t kMostStretchThreads = 8;

bool isNamed(pugi::xml_node node, char name) noexcept {
    const char* n = node.name();
    return node.type() == pugi::node_element && n[0] == name && n[1] == '\0';
}

// XML Schema collapses white space in numbers, indexes and references: " 0\n" reads as "0"
// (LibreOffice's Strict files break the line inside "v"). Such a text fails the usual quick reading
// first, so the cells' usual path never looks for white space.
[[gnu::noinline]] std::string_view collapsed(std::string_view text) noexcept {
    using detail::is;
    using detail::kSpace;
    if (text.empty() || (!is(text.front(), kSpace) && !is(text.back(), kSpace))) return text;
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is(text[begin], kSpace)) ++begin;
    while (end > begin && is(text[end - 1], kSpace)) --end;
    return text.substr(begin, end - begin);
}

[[gnu::always_inline]] inline std::optional<std::int64_t> wholeNumberOf(std::string_view text) {
    if (std::optional<std::int64_t> value = shortWhole(text)) return value;
    return parseInteger(text);
}

// wholeNumberOf for the shown reading, out of line: inlined in more places, the compiler would stop
// inlining it into the stored reading's cell loop (a few percent of its instructions).
[[gnu::noinline]] std::optional<std::int64_t> quickWhole(std::string_view text) { return wholeNumberOf(text); }

// A whole number that did not read as one: `text` without the white space around it, and its value.
[[gnu::noinline]] std::optional<std::int64_t> spacedWholeNumber(std::string_view& text) {
    text = collapsed(text);
    return parseInteger(text);
}

// Cell references as Excel writes them (letters, then digits) are read here without allocating;
// anything else goes through the general reading. Saturates beyond the grid so that the caller's
// range check reports it.
[[gnu::always_inline]] inline bool plainCellCoords(std::string_view ref,
                                                   std::pair<std::int64_t, std::int64_t>& coords) noexcept {
    const char* p = ref.data();
    const char* const end = p + ref.size();
    std::int64_t column = 0;
    for (; p < end; ++p) {
        const unsigned letter = (static_cast<unsigned char>(*p) | 0x20u) - 'a';  // a-z and A-Z as 0-25
        if (letter > 25) break;
        if (column <= limits::kMaxColumns) column = column * 26 + letter + 1;
    }
    if (p == end) return false;
    std::int64_t row = 0;
    for (; p < end; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (digit > 9) return false;
        if (row <= limits::kMaxRows) row = row * 10 + digit;
    }
    coords = {std::min(column, limits::kMaxColumns + 1), std::min(row, limits::kMaxRows + 1)};
    return true;
}

// Reads on up to and including the end of the element just started, as XmlScanner::skipElement does,
// letting a window move on as it goes: such an element may be big, and nothing in it is kept.
bool skipReleasing(XmlScanner& scanner) {
    using Token = XmlScanner::Token;
    const std::size_t outer = scanner.depth() - 1;
    for (;;) {
        scanner.release();
        const Token token = scanner.next();
        if (token == Token::unsupported) return false;
        if (token == Token::elementEnd && scanner.depth() == outer) return true;
    }
}

}  // namespace

// What one reading of a worksheet's rows keeps as it goes. The rows of a big part are read in
// stretches on several threads, each stretch with a reading of its own (see _readStretches), so the
// steps that read rows change nothing but their reading.
struct XlsxWorksheetReader::Reading {
    explicit Reading(std::unique_ptr<RowSink> rows) : sink(std::move(rows)), cleanTexts(sink->wantsCleanTexts()) {}

    SpreadsheetTable table;  // its sizes; the rows go to the sink
    std::unique_ptr<RowSink> sink;
    bool cleanTexts;  // texts are cleaned as they are stored
    // A stretch does not know how many rows come before it: it stores its rows one after the other,
    // and where each one goes: its row number less one, or -1 for a row without values (which keeps
    // one place, wherever it stands).
    bool inStretch = false;
    std::vector<std::int64_t> placements;
    std::int64_t tableCells = 0;   // cells stored in the rows
    std::int64_t cellsNeeded = 0;  // the most that tableCells and a cell's column came to (the cell limit)
    std::uint64_t textBytes = 0;   // bytes of text stored, booked against the budget once the part is read
    std::size_t rowWidthHint = 0;  // cells of the last row stored
    // Rows and cells without "r" follow the one before: the number of the last row stored, and the
    // column of the last cell of the row being read (0 before its first).
    std::int64_t lastRowNumber = 0;
    std::int64_t lastColumn = 0;
    std::optional<std::string_view> rowRef;  // "r" of the row being read
    std::string madeRef;                     // the reference of a cell without "r", for errors
    // A row or cell error, kept until the whole part is known to be well formed, as a parse error
    // anywhere in the part comes first.
    std::exception_ptr failure;
    ValueRow rowValues;  // the row being read
    CellStyleRow rowStyles;
    // Reused by the streamed reading: decoded attribute values, element texts, the open elements.
    std::string rowRefScratch, refScratch, typeScratch, styleScratch, valueScratch, inlineScratch;
    std::string pieceScratch, decodeScratch;
    std::vector<std::uint8_t> roles;
    // With Context::layout: the layout gathered so far, and whether the row being read is hidden.
    SheetLayout layout;
    bool rowHidden = false;

    std::size_t rowCount() const noexcept { return sink->rowCount(); }
    // Empties rowValues and rowStyles for the next row. Rows are mostly as wide as the one stored
    // before; reserving that much spares the growth steps and keeps the capacity of the stored rows
    // within twice the cells counted against the limit.
    void startRow(std::optional<std::string_view> ref) {
        rowRef = ref;
        lastColumn = 0;
        rowValues.clear();
        rowStyles.clear();
        rowValues.reserve(rowWidthHint);
        rowStyles.reserve(rowWidthHint);
    }
};

// What the cell rules read of one "c" element, however it was parsed. Views stay valid until the next
// cell is read.
struct XlsxWorksheetReader::CellFields {
    std::optional<std::string_view> ref;    // the first "r" attribute
    std::optional<std::string_view> type;   // the first "t" attribute
    std::optional<std::string_view> style;  // the first "s" attribute
    bool hasChildNodes = false;
    bool hasValue = false;  // a "v" child; value holds the text of the first one
    std::string_view value;
    bool hasFormula = false;  // an "f" child
    // Read for inline strings only: a "t" element anywhere below the cell, and the text of the first
    // "is" child (empty without one).
    bool hasTextElement = false;
    std::string_view inlineText;
};

// How a stretch of rows ended.
enum class XlsxWorksheetReader::StretchEnd : std::uint8_t { atBoundary, sheetDataEnd, unsupported, cancelled, failed };

XlsxWorksheetReader::XlsxWorksheetReader(const Context& context, std::string partName, const WorkbookSink& sheets)
    : _context(context), _partName(std::move(partName)), _sheets(sheets) {}

XlsxSheetRows XlsxWorksheetReader::newRows() const {
    XlsxSheetRows rows;
    rows.rows = _sheets.newRows();
    return rows;
}

bool XlsxWorksheetReader::stream(XmlScanner& scanner, std::size_t partBytes, XlsxSheetRows& rows) const {
    Reading reading(std::move(rows.rows));
    const bool served = _streamWorksheet(scanner, reading, partBytes);
    rows.table = std::move(reading.table);
    rows.rows = std::move(reading.sink);
    rows.textBytes = reading.textBytes;
    rows.layout = std::move(reading.layout);
    return served;
}

void XlsxWorksheetReader::readTree(const XmlDocument& document, XlsxSheetRows& rows) const {
    Reading reading(std::move(rows.rows));
    pugi::xml_node worksheet = xml::firstChild(document.root(), "worksheet");
    if (!worksheet) throw std::runtime_error(_partName + ": no \"worksheet\" element");
    pugi::xml_node sheetData = xml::firstChild(worksheet, "sheetData");
    if (!sheetData) throw std::runtime_error(_partName + ": no \"sheetData\" element");
    for (pugi::xml_node row : xml::children(sheetData, "row")) _parseRow(row, reading);
    if (_context.layout) readXlsxLayout(worksheet, reading.layout);
    rows.table = std::move(reading.table);
    rows.rows = std::move(reading.sink);
    rows.textBytes = reading.textBytes;
    rows.layout = std::move(reading.layout);
}

// ---- Streamed reading ----

// The rows are the "row" children of the first "sheetData" child of the document element "worksheet",
// names matched as written; the rest of the part is only checked to be well formed. Between the
// elements nothing read before is looked at again: a window over the part may move on (release()).
bool XlsxWorksheetReader::_streamWorksheet(XmlScanner& scanner, Reading& reading, std::size_t partBytes) const {
    using Token = XmlScanner::Token;
    // Names are matched as written: a part that binds SpreadsheetML to a prefix is read as a tree.
    scanner.watchNamespaces(&xlsxNamespaces());
    Token token;
    while ((token = scanner.next()) != Token::elementStart) {
        if (token == Token::unsupported) return false;
    }
    if (!isText(scanner.name(), "worksheet") || scanner.renamingDeclared()) return false;  // the tree tells
    bool sheetDataSeen = false;
    for (;;) {
        scanner.release();
        token = scanner.next();
        if (token == Token::unsupported) return false;
        if (token == Token::elementEnd && scanner.depth() == 0) break;
        if (token != Token::elementStart) continue;
        if (!sheetDataSeen && isText(scanner.name(), "sheetData")) {
            sheetDataSeen = true;
            if (!_streamSheetData(scanner, reading, partBytes)) return false;
        } else if (_context.layout && isText(scanner.name(), "cols")) {
            if (!streamXlsxHiddenColumns(scanner, reading.layout)) return false;
        } else if (_context.layout && isText(scanner.name(), "mergeCells")) {
            if (!streamXlsxMergedRanges(scanner, reading.layout)) return false;
        } else if (!skipReleasing(scanner)) {
            return false;
        }
    }
    scanner.release();
    while ((token = scanner.next()) != Token::end) {
        if (token == Token::unsupported) return false;
    }
    if (scanner.renamingDeclared()) return false;
    if (!sheetDataSeen) throw std::runtime_error(_partName + ": no \"sheetData\" element");
    if (reading.failure) std::rethrow_exception(reading.failure);
    return true;
}

bool XlsxWorksheetReader::_streamSheetData(XmlScanner& scanner, Reading& reading, std::size_t partBytes) const {
    if (_context.tuning.boundedMemory) {
        // A window over the part: stretches are read from a text held whole.
    } else if (_context.tuning.pieceBytes > 0) {
        // Stretches of a few bytes on a few threads: nearly every row starts a stretch of its own.
        if (_readStretches(scanner, reading, partBytes, std::max<std::size_t>(16, partBytes / 64), 3)) return true;
    } else if (const std::size_t cores = availableThreads(); cores > 1 && partBytes >= 2 * kStretchBytes) {
        if (_readStretches(scanner, reading, partBytes, kStretchBytes,
                           std::min<std::size_t>(cores, kMostStretchThreads)))
            return true;
    }
    return _streamRows(scanner, reading, scanner.depth(), std::string_view::npos) != StretchEnd::unsupported;
}

XlsxWorksheetReader::StretchEnd XlsxWorksheetReader::_streamRows(XmlScanner& scanner, Reading& reading,
                                                                 std::size_t depth, std::size_t boundary,
                                                                 const std::atomic<bool>* cancelled) const {
    using Token = XmlScanner::Token;
    constexpr std::size_t kUnknown = std::string_view::npos;
    std::size_t end = kUnknown;  // where the next stretch starts, looked up once the boundary is passed
    bool endKnown = boundary == kUnknown;
    for (;;) {
        if (!endKnown && scanner.position() >= boundary) {
            end = scanner.findStartTag(boundary, "row");
            endKnown = true;
        }
        if (scanner.position() >= end) return StretchEnd::atBoundary;
        if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) return StretchEnd::cancelled;
        // The rows before are stored (their texts copied), so a window may leave their text behind.
        scanner.release();
        const Token token = scanner.next();
        if (token == Token::unsupported) return StretchEnd::unsupported;
        if (token == Token::elementEnd && scanner.depth() < depth) return StretchEnd::sheetDataEnd;
        if (token != Token::elementStart) continue;
        if (!isText(scanner.name(), "row") || reading.failure) {
            if (!skipReleasing(scanner)) return StretchEnd::unsupported;
            continue;
        }
        try {
            if (!_streamRow(scanner, reading)) return StretchEnd::unsupported;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            // Whatever is left of the row is read on as markup only. A stretch with an error is not
            // joined: the reading that meets the error itself tells it.
            reading.failure = std::current_exception();
            if (reading.inStretch) return StretchEnd::failed;
        }
    }
}

// Stretch k starts at the first "<row" at or after k stretches of bytes past where sheetData's content
// starts, and reads up to where stretch k + 1 starts. Each stretch is read by a copy of the scanner as
// if it were inside sheetData there; the scanner joins them in order, and XmlScanner::join refuses a
// stretch that does not start exactly where the reading has got to (a "<row" inside a comment, say).
// From there on the rows are read in order as usual, which meets every error exactly as before.
bool XlsxWorksheetReader::_readStretches(XmlScanner& scanner, Reading& reading, std::size_t partBytes,
                                         std::size_t stretchBytes, std::size_t threads) const {
    const std::size_t depth = scanner.depth();
    const std::size_t first = scanner.position();
    const XmlScanner origin = scanner;  // copied before any other thread reads it
    struct Stretch {
        std::optional<XmlScanner> scanner;  // where the stretch ended
        std::optional<Reading> reading;
        StretchEnd end = StretchEnd::failed;
    };
    // The last one reads to the end of sheetData: no "<row" starts beyond the text.
    const std::size_t count = partBytes > first ? (partBytes - first) / stretchBytes + 1 : 1;
    std::vector<Stretch> stretches(count);
    bool toTheEnd = false;
    forEachInOrder(
        count, threads, count,
        [&](std::size_t k, const std::atomic<bool>& stopping) {
            Stretch& stretch = stretches[k];
            try {
                XmlScanner copy = origin;
                const std::size_t start = k == 0 ? first : copy.findStartTag(first + k * stretchBytes, "row");
                if (start != std::string_view::npos) {
                    copy.skipTo(start);
                    stretch.reading.emplace(reading.sink->emptyLikeThis());
                    stretch.reading->inStretch = true;
                    stretch.end = _streamRows(copy, *stretch.reading, depth, first + (k + 1) * stretchBytes, &stopping);
                    stretch.scanner = std::move(copy);
                }
            } catch (...) {
                // Not joined: the reading in order meets the same trouble, and tells it.
                stretch.end = StretchEnd::failed;
            }
        },
        [&](std::size_t k) {
            Stretch& stretch = stretches[k];
            const bool whole = stretch.end == StretchEnd::atBoundary || stretch.end == StretchEnd::sheetDataEnd;
            if (!whole || !_canJoin(reading, *stretch.reading) || !scanner.join(std::move(*stretch.scanner)))
                return false;
            _joinRows(reading, *stretch.reading);
            toTheEnd = stretch.end == StretchEnd::sheetDataEnd;
            stretch = Stretch();  // its memory goes now, not with the last stretch
            return !toTheEnd;
        });
    return toTheEnd;
}

// A stretch checked the limits against its own counts; they hold for the whole reading as long as the
// sums stay within them.
bool XlsxWorksheetReader::_canJoin(const Reading& reading, const Reading& stretch) const noexcept {
    if (stretch.cellsNeeded > 0 && reading.tableCells + stretch.cellsNeeded > limits::kMaxCells - _context.cellsSpent)
        return false;
    const std::uint64_t room = _context.textRoom;
    return reading.textBytes <= room && stretch.textBytes <= room - reading.textBytes;
}

// Places the stretch's rows as _storeRow would have, had they been read in order here.
void XlsxWorksheetReader::_joinRows(Reading& reading, Reading& stretch) {
    SpreadsheetTable& table = reading.table;
    for (std::size_t i = 0; i < stretch.placements.size(); ++i) {
        const std::int64_t placement = stretch.placements[i];
        if (placement > static_cast<std::int64_t>(reading.rowCount()))
            reading.sink->addPlacesUpTo(static_cast<std::size_t>(placement));
        reading.sink->takeRow(*stretch.sink, i);
        // Counted as _countFilledRow counts it: only a row with values is placed.
        if (placement >= 0) table.usedRows = std::max(table.usedRows, static_cast<std::int64_t>(reading.rowCount()));
    }
    table.usedColumns = std::max(table.usedColumns, stretch.table.usedColumns);
    std::vector<IndexSpan>& hiddenRows = reading.layout.hiddenRows;
    hiddenRows.insert(hiddenRows.end(), stretch.layout.hiddenRows.begin(), stretch.layout.hiddenRows.end());
    reading.tableCells += stretch.tableCells;
    reading.textBytes += stretch.textBytes;
    if (!stretch.placements.empty()) {
        reading.rowWidthHint = stretch.rowWidthHint;
        reading.lastRowNumber = stretch.lastRowNumber;
    }
}

bool XlsxWorksheetReader::_streamRow(XmlScanner& scanner, Reading& reading) const {
    using Token = XmlScanner::Token;
    std::optional<std::string_view> rowRef = scanner.attribute("r");
    if (rowRef) rowRef = xml::decodeReferences(*rowRef, reading.rowRefScratch);
    reading.startRow(rowRef);
    if (_context.layout) [[unlikely]]
        reading.rowHidden = isHiddenXlsxRow(scanner, reading.typeScratch);
    const std::size_t depth = scanner.depth();
    CellFields cell;
    for (;;) {
        // Most cells are "<c ...><v>text</v></c>" or "<c .../>", read at once.
        std::string_view raw;
        bool plain = false;
        bool hasValue = false;
        if (scanner.readElement("c", "v", raw, plain, hasValue)) {
            _readCellAttributes(scanner, cell, reading);
            if (hasValue) {
                cell.hasChildNodes = true;
                cell.hasValue = true;
                ElementText value(reading.valueScratch);
                value.add(raw, reading.decodeScratch, plain);
                cell.value = value.text();
            }
            _storeCell(cell, reading);
            continue;
        }
        const Token token = scanner.next();
        if (token == Token::unsupported) return false;
        if (token == Token::elementEnd && scanner.depth() < depth) break;
        if (token != Token::elementStart) continue;
        if (!isText(scanner.name(), "c")) {
            if (!scanner.skipElement()) return false;
            continue;
        }
        if (!_streamCell(scanner, cell, reading)) return false;
        _storeCell(cell, reading);
    }
    _storeRow(rowRef, reading);
    return true;
}

void XlsxWorksheetReader::_readCellAttributes(const XmlScanner& scanner, CellFields& cell, Reading& reading) {
    cell.ref.reset();
    cell.type.reset();
    cell.style.reset();
    cell.hasChildNodes = false;
    cell.hasValue = false;
    cell.value = {};
    cell.hasFormula = false;
    cell.hasTextElement = false;
    cell.inlineText = {};
    for (const XmlScanner::Attribute& a : scanner.attributes()) {
        if (a.name.size() != 1) continue;
        if (a.name[0] == 'r') {
            if (!cell.ref) cell.ref = a.plain ? a.value : xml::decodeReferences(a.value, reading.refScratch);
        } else if (a.name[0] == 't') {
            if (!cell.type) cell.type = a.plain ? a.value : xml::decodeReferences(a.value, reading.typeScratch);
        } else if (a.name[0] == 's') {
            if (!cell.style) cell.style = a.plain ? a.value : xml::decodeReferences(a.value, reading.styleScratch);
        }
    }
}

bool XlsxWorksheetReader::_streamCell(XmlScanner& scanner, CellFields& cell, Reading& reading) const {
    using Token = XmlScanner::Token;
    _readCellAttributes(scanner, cell, reading);
    if (scanner.isEmptyElement()) {
        scanner.next();  // its elementEnd
        return true;
    }
    // The usual "<v>text</v>" alone was read at once by _streamRow; here come the other shapes.
    ElementText value(reading.valueScratch);
    const bool inlineString = isText(cell.type, "inlineStr");
    const std::size_t depth = scanner.depth();
    std::vector<std::uint8_t>& roles = reading.roles;
    roles.clear();
    reading.inlineScratch.clear();
    bool inlineSeen = false;
    for (;;) {
        const Token token = scanner.next();
        if (token == Token::unsupported) return false;
        if (token == Token::elementEnd && scanner.depth() < depth) break;
        cell.hasChildNodes = true;
        const Role parent = roles.empty() ? kOther : static_cast<Role>(roles.back());
        switch (token) {
            case Token::elementStart: {
                const std::string_view name = scanner.name();
                if (isText(name, "t")) cell.hasTextElement = true;
                Role role = kOther;
                if (roles.empty()) {  // a child of the cell
                    if (isText(name, "v") && !cell.hasValue) {
                        cell.hasValue = true;
                        role = kValue;
                    } else if (isText(name, "f")) {
                        cell.hasFormula = true;
                    } else if (isText(name, "is") && !inlineSeen) {
                        inlineSeen = true;
                        role = inlineString ? kItem : kOther;
                    }
                } else {
                    role = roleBelow(parent, name);
                    if (role == kItemText || role == kRunText) reading.pieceScratch.clear();
                }
                roles.push_back(role);
                break;
            }
            case Token::elementEnd:
                roles.pop_back();
                if (parent == kItemText || parent == kRunText)
                    appendUnescaped(reading.pieceScratch, reading.inlineScratch);
                break;
            case Token::text:
                if (parent == kValue) {
                    value.add(scanner.value(), reading.decodeScratch);
                } else if (parent == kItemText || parent == kRunText) {
                    appendTextPiece(scanner.value(), reading.pieceScratch, reading.decodeScratch);
                }
                break;
            case Token::cdata:
                if (parent == kValue) {
                    value.addCdata(scanner.value());
                } else if (parent == kItemText || parent == kRunText) {
                    appendCdataPiece(scanner.value(), reading.pieceScratch);
                }
                break;
            default:
                break;
        }
    }
    if (cell.hasValue) cell.value = value.text();
    cell.inlineText = reading.inlineScratch;
    return true;
}

// ---- Tree reading ----

void XlsxWorksheetReader::_parseRow(pugi::xml_node row, Reading& reading) const {
    const std::optional<std::string_view> rowRef = xml::attribute(row, "r");
    reading.startRow(rowRef);
    if (_context.layout) [[unlikely]]
        reading.rowHidden = isHiddenXlsxRow(row);
    for (pugi::xml_node cell : xml::children(row, "c")) _parseCell(cell, reading);
    _storeRow(rowRef, reading);
}

void XlsxWorksheetReader::_parseCell(pugi::xml_node cell, Reading& reading) const {
    CellFields fields;
    // One pass over the attributes and one over the children; names compared in place.
    for (pugi::xml_attribute a = cell.first_attribute(); a; a = a.next_attribute()) {
        const char* name = a.name();
        if (name[0] == '\0' || name[1] != '\0') continue;
        if (name[0] == 'r' && !fields.ref) fields.ref = a.value();
        if (name[0] == 't' && !fields.type) fields.type = a.value();
        if (name[0] == 's' && !fields.style) fields.style = a.value();
    }
    fields.hasChildNodes = xml::hasChildNodes(cell);
    pugi::xml_node v;
    pugi::xml_node inlineString;
    for (pugi::xml_node child = cell.first_child(); child; child = child.next_sibling()) {
        if (!v && isNamed(child, 'v')) v = child;
        if (isNamed(child, 'f')) fields.hasFormula = true;
        if (!inlineString && child.type() == pugi::node_element && std::strcmp(child.name(), "is") == 0)
            inlineString = child;
    }
    if (v) {
        fields.hasValue = true;
        // A view into the tree or a scratch text of its own: reading the inline string below uses
        // another one.
        fields.value = elementText(v, reading.valueScratch);
    }
    if (isText(fields.type, "inlineStr")) {
        fields.hasTextElement = static_cast<bool>(xml::firstDescendant(cell, "t"));
        if (inlineString)
            reading.inlineScratch = xlsxItemText(inlineString, reading.pieceScratch);
        else
            reading.inlineScratch.clear();
        fields.inlineText = reading.inlineScratch;
    }
    _storeCell(fields, reading);
}

// ---- Cells and rows, however they were read ----

std::int64_t XlsxWorksheetReader::_rowNumber(std::optional<std::string_view> text, const Reading& reading) const {
    if (!text) {
        // The row after the one before, which a stretch does not know: it is not joined, and the
        // reading in order reads the row.
        if (reading.inStretch) throw std::runtime_error(_partName + ": row without \"r\" in a stretch");
        if (reading.lastRowNumber >= limits::kMaxRows) {
            throw Error(ErrorCode::invalidContent, _partName + ": row without \"r\" after row " +
                                                       std::to_string(reading.lastRowNumber) + " is outside 1 to " +
                                                       std::to_string(limits::kMaxRows));
        }
        return reading.lastRowNumber + 1;
    }
    std::string_view row = *text;
    std::optional<std::int64_t> number = shortWhole(row);
    if (!number) number = spacedWholeNumber(row);
    if (!number) {
        throw Error(ErrorCode::invalidContent, _partName + ": row '" + std::string(row) + "' is not a whole number");
    }
    if (*number < 1 || *number > limits::kMaxRows) {
        throw Error(ErrorCode::invalidContent,
                    _partName + ": row '" + std::string(row) + "' is outside 1 to " + std::to_string(limits::kMaxRows));
    }
    return *number;
}

void XlsxWorksheetReader::_storeRow(std::optional<std::string_view> rowRef, Reading& reading) const {
    const std::int64_t rowIndex = _rowNumber(rowRef, reading) - 1;
    reading.lastRowNumber = rowIndex + 1;
    if (reading.rowHidden) [[unlikely]]
        addHiddenXlsxRow(rowIndex, reading.layout);
    ValueRow& values = reading.rowValues;
    RowSink& sink = *reading.sink;
    const bool filled = SpreadsheetDecoder::_isNotEmptyRow(values);
    if (filled && !reading.inStretch && rowIndex > static_cast<std::int64_t>(sink.rowCount()))
        sink.addPlacesUpTo(static_cast<std::size_t>(rowIndex));
    // A row without values keeps one place, wherever it stands.
    sink.addPlace();
    if (filled) {
        reading.tableCells += static_cast<std::int64_t>(values.size());
        reading.rowWidthHint = values.size();
        // A reading that is given up is thrown away whole, so rows go to the sink right away.
        sink.storeRow(values, reading.rowStyles);
    }
    if (reading.inStretch) {
        reading.placements.push_back(filled ? rowIndex : -1);  // placed and counted when joined
    } else if (filled) {
        reading.table.usedRows = std::max(reading.table.usedRows, static_cast<std::int64_t>(sink.rowCount()));
    }
}

std::int64_t XlsxWorksheetReader::_spacedStyleIndex(std::string_view text, std::string_view cellRef,
                                                    std::int64_t none) const {
    const std::optional<std::int64_t> index = spacedWholeNumber(text);
    if (text.empty()) return none;
    if (!index) _fail(cellRef, "style index '" + std::string(text) + "' is not a whole number");
    return *index;
}

std::int64_t XlsxWorksheetReader::_columnNumber(std::optional<std::string_view> ref) const {
    std::pair<std::int64_t, std::int64_t> coords;
    if (!plainCellCoords(*ref, coords)) {
        const std::string_view trimmed = collapsed(*ref);
        if (!plainCellCoords(trimmed, coords)) {
            try {
                coords = SpreadsheetDecoder::cellCoordsFromCellId(trimmed);
            } catch (const std::runtime_error& error) {
                _fail(trimmed, error.what());
            }
        }
    }
    if (coords.first > limits::kMaxColumns) _fail(*ref, "column beyond " + std::to_string(limits::kMaxColumns));
    if (coords.second > limits::kMaxRows) _fail(*ref, "row beyond " + std::to_string(limits::kMaxRows));
    return coords.first;
}

void XlsxWorksheetReader::_fail(std::string_view cellRef, const std::string& what) const {
    const std::string place = _partName + ", cell " + std::string(collapsed(cellRef));
    throw Error(ErrorCode::invalidContent, place + ": " + what, {}, place);
}

CellValue XlsxWorksheetReader::_readNumber(std::string_view text, NumberKind kind, std::string_view cellRef) const {
    try {
        if (kind == NumberKind::number) return toCellValue(numberOf(text));
        return numberCellValue(text, kind, _context.dates);
    } catch (const std::runtime_error& error) {
        // White space around the number fails the reading, which then reads it without; white space
        // only holds nothing, as an empty value does.
        const std::string_view number = collapsed(text);
        if (number.size() == text.size()) _fail(cellRef, error.what());
        if (number.empty()) return {};
        return _readNumber(number, kind, cellRef);
    }
}

void XlsxWorksheetReader::_storeShownNumber(std::string_view text, const format::NumberFormat& format,
                                            std::string_view cellRef, ValueRow& values) const {
    double value = 0;
    if (const std::optional<std::int64_t> whole = quickWhole(text)) {
        value = static_cast<double>(*whole);
    } else {
        try {
            const Number number = parseNumber(text);
            const auto* integer = std::get_if<std::int64_t>(&number);
            value = integer != nullptr ? static_cast<double>(*integer) : std::get<double>(number);
        } catch (const std::runtime_error& error) {
            // As _readNumber: white space around the number is dropped, white space only holds nothing.
            const std::string_view number = collapsed(text);
            if (number.size() == text.size()) _fail(cellRef, error.what());
            if (number.empty()) {
                values.emplace_back();
                return;
            }
            _storeShownNumber(number, format, cellRef, values);
            return;
        }
    }
    // Made in its place: the text is the only allocation.
    format.appendNumber(std::get<std::string>(values.emplace_back(std::in_place_type<std::string>)), value,
                        _context.dates);
}

// The serial number of the date, shown under the format; a date no serial number holds (before the
// date system's start, after 9999) as the stored reading writes it.
CellValue XlsxWorksheetReader::_readShownDate(std::string_view text, const format::NumberFormat& format,
                                              std::string_view cellRef) const {
    std::optional<double> serial;
    try {
        serial = isoDateSerial(text, _context.dates);
    } catch (const std::runtime_error& error) {
        _fail(cellRef, error.what());
    }
    if (!serial) return _readDate(text, cellRef);
    CellValue cell(std::in_place_type<std::string>);
    format.appendNumber(std::get<std::string>(cell), *serial, _context.dates);
    return cell;
}

// A cell without "r" takes the column after the row's cell before; errors name it by the reference
// it would have. Apart from the cells' usual path, which never needs it.
std::string_view XlsxWorksheetReader::_referenceAfter(Reading& reading) const {
    const std::int64_t row = reading.rowRef ? shortWhole(collapsed(*reading.rowRef)).value_or(reading.lastRowNumber + 1)
                                            : reading.lastRowNumber + 1;
    reading.madeRef = SpreadsheetDecoder::columnLetters(reading.lastColumn + 1) + std::to_string(row);
    if (reading.lastColumn >= limits::kMaxColumns)
        _fail(reading.madeRef, "column beyond " + std::to_string(limits::kMaxColumns));
    return reading.madeRef;
}

// An ISO 8601 date or date-time, written as the date values of other formats are; a time of day
// alone as the time rule writes it.
CellValue XlsxWorksheetReader::_readDate(std::string_view text, std::string_view cellRef) const {
    try {
        if (std::optional<std::string> time = isoTimeOfDayText(text)) return std::move(*time);
        return isoDateValueToText(text);
    } catch (const std::runtime_error& error) {
        _fail(cellRef, error.what());
    }
}

// The value of a cell read as shown: the stored value's checks and errors, then its text under the cell
// format's number format. Gives whether the text is known to need no cleaning. Apart from the stored
// reading's path, which stays as it is.
bool XlsxWorksheetReader::_storeShownValue(const CellFields& cell, std::string_view ref, ValueRow& values) const {
    const std::string_view text = cell.hasValue ? cell.value : std::string_view();
    auto requireValue = [&] {
        if (!cell.hasValue) _fail(ref, "no \"v\" element");
    };
    auto typeIs = [&](const auto& name) { return isText(cell.type, name); };
    const ShownFormats& shown = *_context.shown;
    // The style index, read when first needed; an empty "s" is no style.
    constexpr std::int64_t kNoStyle = std::numeric_limits<std::int64_t>::min();
    auto styleIndex = [&]() -> std::int64_t {
        if (!cell.style) return kNoStyle;
        if (std::optional<std::int64_t> index = quickWhole(*cell.style)) return *index;
        return _spacedStyleIndex(*cell.style, ref, kNoStyle);
    };
    // The cell format's number format when it shows texts otherwise than as they are.
    auto textFormat = [&]() -> const format::NumberFormat* {
        const format::NumberFormat& format = shown.of(styleIndex());
        return format.hasTextSection() ? &format : nullptr;
    };
    auto shownText = [&](std::string_view stored) {
        std::string& out = std::get<std::string>(values.emplace_back(std::in_place_type<std::string>));
        if (const format::NumberFormat* format = textFormat()) {
            format->appendText(out, stored);
        } else {
            out = stored;
        }
    };

    const StringTable& sharedStrings = _context.sharedStrings;
    if ((cell.hasFormula && text.empty()) ||
        (cell.hasValue && text.empty() && !typeIs("e") && !typeIs("str") && !typeIs("inlineStr"))) {
        values.emplace_back();
    } else if (typeIs("s")) {
        requireValue();
        std::string_view indexText = text;
        std::optional<std::int64_t> index = quickWhole(indexText);
        if (!index) index = spacedWholeNumber(indexText);
        if (indexText.empty()) {
            values.emplace_back();
        } else {
            if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= sharedStrings.size()) {
                _fail(ref, "shared string index '" + std::string(indexText) + "' is not in the table of " +
                               std::to_string(sharedStrings.size()) + " strings");
            }
            const auto entry = static_cast<std::size_t>(*index);
            if (const format::NumberFormat* format = textFormat()) {
                format->appendText(std::get<std::string>(values.emplace_back(std::in_place_type<std::string>)),
                                   sharedStrings[entry]);
                return false;
            }
            values.emplace_back(std::in_place_type<std::string>, sharedStrings[entry]);
            return entry < _context.sharedStringClean.size() && _context.sharedStringClean[entry];
        }
    } else if (typeIs("b")) {
        requireValue();
        const std::string_view truth = collapsed(text);
        if (truth.empty()) {
            values.emplace_back();
        } else {
            values.emplace_back(std::in_place_type<std::string>, truth == "1" ? "TRUE" : "FALSE");
        }
    } else if (typeIs("e")) {
        requireValue();
        values.emplace_back(std::in_place_type<std::string>, unescaped(collapsed(text)));
    } else if (typeIs("str")) {
        requireValue();
        shownText(unescaped(text));
    } else if (typeIs("inlineStr")) {
        shownText(cell.hasTextElement ? cell.inlineText : std::string_view());
    } else if (typeIs("d")) {
        requireValue();
        const std::string_view date = collapsed(text);
        if (date.empty()) {
            values.emplace_back();
        } else {
            values.push_back(_readShownDate(date, shown.of(styleIndex()), ref));
        }
    } else {
        requireValue();
        const std::int64_t index = styleIndex();
        if (index < 0 && index != kNoStyle) {
            _fail(ref, "style index '" + std::string(collapsed(*cell.style)) + "' is not among the " +
                           std::to_string(_context.styles.numberFormats().size()) + " cell formats");
        }
        _storeShownNumber(text, shown.of(index), ref, values);
    }
    return false;
}

void XlsxWorksheetReader::_storeCell(const CellFields& cell, Reading& reading) const {
    ValueRow& values = reading.rowValues;
    CellStyleRow& styles = reading.rowStyles;
    const std::string_view ref = cell.ref ? *cell.ref : _referenceAfter(reading);
    const auto column =
        cell.ref ? static_cast<std::size_t>(_columnNumber(cell.ref)) : static_cast<std::size_t>(reading.lastColumn + 1);
    reading.lastColumn = static_cast<std::int64_t>(column);
    const std::int64_t cellsNeeded = reading.tableCells + static_cast<std::int64_t>(column);
    reading.cellsNeeded = std::max(reading.cellsNeeded, cellsNeeded);
    if (cellsNeeded > limits::kMaxCells - _context.cellsSpent)
        _fail(ref, "the sheet holds more than " + std::to_string(limits::kMaxCells) + " cells");
    if (column > values.size() + 1) {
        values.resize(column - 1);
        styles.resize(column - 1, nullptr);
    }
    if (!cell.hasChildNodes) return;

    // Texts keep their white space; numbers, indexes, truth values, error codes and dates drop it.
    const std::string_view text = cell.hasValue ? cell.value : std::string_view();
    auto requireValue = [&] {
        if (!cell.hasValue) _fail(ref, "no \"v\" element");
    };
    auto typeIs = [&](const auto& name) { return isText(cell.type, name); };
    // Read once, when first needed: by the number path, else by the style. An empty "s" is no style.
    constexpr std::int64_t kNoStyle = std::numeric_limits<std::int64_t>::min();
    std::optional<std::int64_t> styleIndex;
    auto readStyleIndex = [&]() -> std::int64_t {
        if (!styleIndex) {
            styleIndex = wholeNumberOf(*cell.style);
            if (!styleIndex) styleIndex = _spacedStyleIndex(*cell.style, ref, kNoStyle);
        }
        return *styleIndex;
    };

    const StringTable& sharedStrings = _context.sharedStrings;
    const XlsxStyles& stylesPart = _context.styles;
    // Each value is made in its place in the row, after its checks.
    bool knownClean = false;
    if (_context.shown != nullptr) {
        knownClean = _storeShownValue(cell, ref, values);
    } else if ((cell.hasFormula && text.empty()) ||
               (cell.hasValue && text.empty() && !typeIs("e") && !typeIs("str") && !typeIs("inlineStr"))) {
        // A formula without a stored result was never computed, and an empty value where a number, a
        // string index, a truth value or a date is needed holds nothing: the cell keeps its place,
        // without value.
        values.emplace_back();
    } else if (typeIs("s")) {
        requireValue();
        std::string_view indexText = text;
        std::optional<std::int64_t> index = wholeNumberOf(indexText);
        if (!index) index = spacedWholeNumber(indexText);
        if (indexText.empty()) {
            values.emplace_back();  // white space only, as an empty value
        } else {
            if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= sharedStrings.size()) {
                _fail(ref, "shared string index '" + std::string(indexText) + "' is not in the table of " +
                               std::to_string(sharedStrings.size()) + " strings");
            }
            const auto entry = static_cast<std::size_t>(*index);
            // Made from pointer and size: the compiler keeps this copy inline, where it is hot.
            const std::string_view shared = sharedStrings[entry];
            values.emplace_back(std::in_place_type<std::string>, shared.data(), shared.size());
            knownClean = entry < _context.sharedStringClean.size() && _context.sharedStringClean[entry];
        }
    } else if (typeIs("b")) {
        requireValue();
        const std::string_view truth = collapsed(text);
        if (truth.empty()) {
            values.emplace_back();
        } else {
            values.emplace_back(std::in_place_type<bool>, truth == "1");
        }
    } else if (typeIs("e")) {
        requireValue();
        values.emplace_back(std::in_place_type<std::string>, unescaped(collapsed(text)));
    } else if (typeIs("str")) {
        requireValue();
        values.emplace_back(std::in_place_type<std::string>, unescaped(text));
    } else if (typeIs("inlineStr")) {
        // Without a "t" below it the inline string is the empty text.
        values.emplace_back(std::in_place_type<std::string>,
                            cell.hasTextElement ? cell.inlineText : std::string_view());
    } else if (typeIs("d")) {
        requireValue();
        const std::string_view date = collapsed(text);
        if (date.empty()) {
            values.emplace_back();
        } else {
            values.push_back(_readDate(date, ref));
        }
    } else {
        requireValue();
        const std::int64_t index = cell.style ? readStyleIndex() : kNoStyle;
        if (index == kNoStyle) {
            values.push_back(_readNumber(text, NumberKind::number, ref));
        } else {
            const std::size_t records = stylesPart.numberFormats().size();
            if (index < 0) {
                _fail(ref, "style index '" + std::string(collapsed(*cell.style)) + "' is not among the " +
                               std::to_string(records) + " cell formats");
            }
            // Beyond the cell formats (a styles part without them, say): the General rule.
            const NumberKind kind = static_cast<std::uint64_t>(index) < records
                                        ? stylesPart.numberKind(static_cast<std::size_t>(index))
                                        : NumberKind::number;
            values.push_back(_readNumber(text, kind, ref));
        }
    }
    if (auto* stored = std::get_if<std::string>(&values.back())) {
        SpreadsheetDecoder::_checkTextRoom(_context.textRoom, reading.textBytes, stored->size());
        reading.textBytes += stored->size();
        // Rows turned into sheet rows are cleaned here, where it is known which texts need no cleaning.
        if (reading.cleanTexts && !knownClean) cleanCell(*stored);
    }

    CellStyleRef style = &CellStyle::defaultStyle();
    if (cell.style) {
        const std::int64_t index = readStyleIndex();
        if (index >= 0) {
            // Beyond the records: a nothing-entry keeps the later cells' styles in their columns.
            const std::vector<CellStyle>& cellStyles = stylesPart.cellStyles();
            style = static_cast<std::uint64_t>(index) < cellStyles.size() ? &cellStyles[static_cast<std::size_t>(index)]
                                                                          : nullptr;
        }
    }
    styles.push_back(style);
    SpreadsheetDecoder::_countFilledColumn(reading.table, values, values.back());
}

}  // namespace kelvo
