/*
 * Turns what a table cell's element holds, its attributes and its paragraph text, into the cell's
 * value, under the same rules for both readings of content.xml. A reader gathers the attributes,
 * asks hasTypedValue whether they give the value, and only then calls typedValue; paragraph text
 * is built up in the caller's string by appendText and appendMarkText. No state is kept between
 * calls. Faults are thrown without a position, and the readers add the column that columnOfLast
 * works out from the repeat counts.
 */
#include "spreadsheet/decoder/ods/cell_values.h"

#include <algorithm>
#include <limits>

#include "core/date_time.h"
#include "core/limits.h"
#include "core/numbers.h"
#include "core/text.h"
#include "kelvo/error.h"

namespace kelvo::ods {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The value without its first and last character, counted as UTF-16 code units like the documents'
// own tools count them: a character outside the Basic Multilingual Plane at either end loses one
// half, and the half left over becomes U+FFFD. Then H, M and | become ':'.
std::string timeText(std::string_view value) {
    std::size_t units = 0;
    // Continuation bytes (10xxxxxx) are skipped, so each character counts once at its lead byte; a
    // four-byte one counts as two, its surrogate pair in UTF-16.
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    if (units < 2) throw std::runtime_error("office:time-value " + quoted(value) + " is shorter than two characters");
    auto lead = static_cast<unsigned char>(value.front());
    std::size_t firstLength = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Otherwise this character would be taken as both the first and the last, and give two
    // replacement characters instead of an empty text.
    if (units == 2 && firstLength == 4) return {};  // one wide character: both halves go
    std::size_t lastStart = value.size() - 1;
    while (lastStart > 0 && (static_cast<unsigned char>(value[lastStart]) & 0xC0) == 0x80) --lastStart;
    std::string text;
    text.reserve(value.size() + 4);
    if (firstLength == 4) text += kReplacementCharacter;
    // "PT12H30M05S" loses its P and S here, and the loop below makes "T12:30:05" of the rest.
    text.append(value.substr(firstLength, lastStart - firstLength));
    if (value.size() - lastStart == 4) text += kReplacementCharacter;
    for (char& c : text) {
        if (c == 'H' || c == 'M' || c == '|') c = ':';
    }
    return text;
}

}  // namespace

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string_view ValueAttributes::required(const std::optional<std::string_view>& attribute,
                                           std::string_view name) const {
    if (!attribute) throw std::runtime_error(std::string(elementName) + " element without " + std::string(name));
    return *attribute;
}

bool hasTypedValue(const ValueAttributes& attributes) noexcept {
    if (!attributes.type) return false;
    std::string_view type = *attributes.type;
    return is(type, "float") || is(type, "percentage") || is(type, "currency") || is(type, "boolean") ||
           is(type, "date") || is(type, "time");
}

// The type must be present and accepted by hasTypedValue: it is read unchecked, and whatever is
// not matched before the last line is taken as a time.
CellValue typedValue(const ValueAttributes& attributes) {
    std::string_view type = *attributes.type;
    if (is(type, "float") || is(type, "percentage") || is(type, "currency")) {
        Number number = parseNumber(attributes.required(attributes.value, "office:value"));
        // With this exact formula the number stands for a truth value: 1 gives true, any other
        // number false.
        if (attributes.formula == "of:=TRUE()") return std::visit([](auto n) { return n == 1; }, number);
        return std::visit([](auto n) { return CellValue(n); }, number);
    }
    if (is(type, "boolean")) {
        std::string_view truth = attributes.required(attributes.booleanValue, "office:boolean-value");
        // No character outside ASCII lower-cases into "true".
        return truth.size() == 4 && equalsIgnoreCase(truth, "true");
    }
    if (is(type, "date")) return isoDateValueToText(attributes.required(attributes.dateValue, "office:date-value"));
    return timeText(attributes.required(attributes.timeValue, "office:time-value"));
}

bool isMarkName(std::string_view name) noexcept {
    return is(name, "text:s") || is(name, "text:tab") || is(name, "text:line-break");
}

void appendMarkText(std::string_view name, std::optional<std::string_view> count, std::string& out) {
    if (is(name, "text:tab")) {
        out += '\t';
        return;
    }
    if (is(name, "text:line-break")) {
        out += '\n';
        return;
    }
    std::int64_t spaces = 1;
    if (count) {
        std::optional<std::int64_t> parsed = parseInteger(*count);
        if (!parsed) throw std::runtime_error("text:c " + quoted(*count) + " of a space mark is not a whole number");
        spaces = *parsed;
    }
    // Checked before the addition below, which a huge count could otherwise overflow. A count of
    // zero or less passes both checks and appends nothing.
    if (spaces > limits::kMaxSpaceMarkCount) {
        throw Error(ErrorCode::limitExceeded, "text:c " + std::to_string(spaces) + " of a space mark is more than " +
                                                  std::to_string(limits::kMaxSpaceMarkCount) + " spaces");
    }
    if (spaces > 0 && out.size() + static_cast<std::size_t>(spaces) > limits::kMaxCellTextBytes) {
        throw Error(ErrorCode::limitExceeded,
                    "space marks make a text of more than " + std::to_string(limits::kMaxCellTextBytes) + " bytes");
    }
    if (spaces > 0) out.append(static_cast<std::size_t>(spaces), ' ');
}

void appendText(std::string_view text, std::string& out) {
    for (;;) {
        const std::size_t cr = text.find('\r');
        if (cr == std::string_view::npos) {
            out.append(text);
            return;
        }
        const bool lineFeed = cr + 1 < text.size() && text[cr + 1] == '\n';
        // For "a\r\nb" this appends "a" and leaves "\nb" for the next round; a lone "\r" is kept.
        out.append(text.substr(0, lineFeed ? cr : cr + 1));
        text.remove_prefix(cr + 1);
    }
}

std::int64_t lenientRepeat(std::optional<std::string_view> text) {
    if (!text) return 1;
    std::optional<std::int64_t> count = parseInteger(*text);
    // Negative counts become 0, because saturatingAdd relies on its second argument not being
    // negative.
    return count ? std::max<std::int64_t>(*count, 0) : 1;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept {
    // Compared by subtraction, since signed overflow in a + b would be undefined.
    return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

// The last cell's own count is left out, so a failing cell must already be in the list: repeats of
// 3, none and 5 give 1 + 3 + 1 = column 5.
std::int64_t columnOfLast(const std::vector<Cell>& cells) {
    std::int64_t column = 1;
    for (std::size_t i = 0; i + 1 < cells.size(); ++i) column = saturatingAdd(column, lenientRepeat(cells[i].repeated));
    return column;
}

}  // namespace kelvo::ods
