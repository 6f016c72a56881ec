/*
 * Gathers the hidden rows, hidden columns and merged ranges of a worksheet into a SheetLayout,
 * from scanner tokens or from the tree. Both readings only fetch attribute texts and pass them to
 * the same helpers, so a rule changed in a helper changes for both. The helpers turn the 1-based
 * numbers of the part into 0-based spans with both ends included. An attribute that is missing or
 * does not parse drops its entry without an error, whereas a false result from a streaming
 * function means that the scan gave up.
 */
#include "spreadsheet/decoder/xlsx/worksheet_layout.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "core/numbers.h"
#include "core/unicode.h"
#include "core/xml_document.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"

namespace kelvo {
namespace {

// An attribute of the last start tag, references decoded as the tree decodes them.
std::optional<std::string_view> decodedAttribute(const XmlScanner& scanner, std::string_view name,
                                                 std::string& scratch) {
    std::optional<std::string_view> value = scanner.attribute(name);
    if (value) value = xml::decodeReferences(*value, scratch);
    return value;
}

// An xsd:boolean, as "hidden" is written.
bool isTrue(std::optional<std::string_view> text) noexcept {
    if (!text) return false;
    const std::string_view value = trimWhiteSpace(*text);
    return value == "1" || value == "true";
}

// A "col" element: when "hidden", its columns "min" to "max", counted from 1.
void addHiddenColumns(std::optional<std::string_view> min, std::optional<std::string_view> max,
                      std::optional<std::string_view> hidden, SheetLayout& layout) {
    // A "max" left out means the single column "min". For example min="2" max="4" hidden="1"
    // stores the span 1 to 3.
    if (!isTrue(hidden) || !min) return;
    const std::optional<std::int64_t> first = parseInteger(trimWhiteSpace(*min));
    const std::optional<std::int64_t> last = max ? parseInteger(trimWhiteSpace(*max)) : first;
    if (!first || !last || *first < 1) return;
    layout.hiddenColumns.push_back({*first - 1, *last - 1});
}

// "B12" as column 2 and row 12; nothing for anything but letters and then digits.
std::optional<std::pair<std::int64_t, std::int64_t>> plainReference(std::string_view ref) {
    std::size_t letters = 0;
    while (letters < ref.size() &&
           ((ref[letters] >= 'A' && ref[letters] <= 'Z') || (ref[letters] >= 'a' && ref[letters] <= 'z')))
        ++letters;
    // Four letters or more are not taken as a column, and letters alone lack a row. "$B$12" is
    // refused too, as it starts with no letter.
    if (letters == 0 || letters > 3 || letters == ref.size()) return std::nullopt;
    const std::optional<std::int64_t> row = parseInteger(ref.substr(letters));
    if (!row || *row < 1) return std::nullopt;
    return std::pair{SpreadsheetDecoder::lettersToNumeric(ref.substr(0, letters)), *row};
}

// The "ref" of a "mergeCell", "A1:C2".
void addMergedRange(std::optional<std::string_view> ref, SheetLayout& layout) {
    if (!ref) return;
    const std::string_view range = trimWhiteSpace(*ref);
    const std::size_t colon = range.find(':');
    if (colon == std::string_view::npos) return;
    const auto from = plainReference(range.substr(0, colon));
    const auto to = plainReference(range.substr(colon + 1));
    if (!from || !to) return;
    // The corners are sorted for rows and columns separately, so "C2:A1" and "A1:C2" both give
    // rows 0 to 1 and columns 0 to 2.
    layout.merged.push_back({std::min(from->second, to->second) - 1, std::min(from->first, to->first) - 1,
                             std::max(from->second, to->second) - 1, std::max(from->first, to->first) - 1});
}

// Hands each child element named `child` of the element just started to `visit`, up to its end.
// `visit` keeps no view into the text, so a window over the part may move on between the tokens.
template <typename Visit>
bool forEachChild(XmlScanner& scanner, std::string_view child, Visit&& visit) {
    using Token = XmlScanner::Token;
    // The scanner's depth already counts the started element here: its children start at depth +
    // 1, and its own end brings the depth below this value.
    const std::size_t depth = scanner.depth();
    for (;;) {
        scanner.release();
        const Token token = scanner.next();
        if (token == Token::unsupported) return false;
        if (token == Token::elementEnd && scanner.depth() < depth) return true;
        // The depth test keeps out deeper elements that happen to have the same name.
        if (token == Token::elementStart && scanner.depth() == depth + 1 && scanner.name() == child) visit();
    }
}

}  // namespace

bool isHiddenXlsxRow(const XmlScanner& scanner, std::string& scratch) {
    return isTrue(decodedAttribute(scanner, "hidden", scratch));
}

bool isHiddenXlsxRow(pugi::xml_node row) { return isTrue(xml::attribute(row, "hidden")); }

void addHiddenXlsxRow(std::int64_t row, SheetLayout& layout) {
    // Rows have to arrive in ascending order to join up: 3, 4 and 6 become the spans 3 to 4 and 6
    // to 6. Only the last span is looked at, which keeps the cost of a row constant.
    std::vector<IndexSpan>& hidden = layout.hiddenRows;
    if (!hidden.empty() && hidden.back().last + 1 == row) {
        hidden.back().last = row;
    } else {
        hidden.push_back({row, row});
    }
}

bool streamXlsxHiddenColumns(XmlScanner& scanner, SheetLayout& layout) {
    // One buffer for each attribute, since all three decoded views are in use at the same time and
    // may point into their buffers.
    std::string min;
    std::string max;
    std::string hidden;
    return forEachChild(scanner, "col", [&] {
        addHiddenColumns(decodedAttribute(scanner, "min", min), decodedAttribute(scanner, "max", max),
                         decodedAttribute(scanner, "hidden", hidden), layout);
    });
}

bool streamXlsxMergedRanges(XmlScanner& scanner, SheetLayout& layout) {
    std::string ref;
    return forEachChild(scanner, "mergeCell", [&] { addMergedRange(decodedAttribute(scanner, "ref", ref), layout); });
}

void readXlsxLayout(pugi::xml_node worksheet, SheetLayout& layout) {
    for (pugi::xml_node columns : xml::children(worksheet, "cols")) {
        for (pugi::xml_node column : xml::children(columns, "col")) {
            addHiddenColumns(xml::attribute(column, "min"), xml::attribute(column, "max"),
                             xml::attribute(column, "hidden"), layout);
        }
    }
    for (pugi::xml_node ranges : xml::children(worksheet, "mergeCells")) {
        for (pugi::xml_node range : xml::children(ranges, "mergeCell"))
            addMergedRange(xml::attribute(range, "ref"), layout);
    }
}

}  // namespace kelvo
