/*
 * Cuts, compares and changes the case of UTF-8 text. Ranges and case work first test for pure
 * ASCII, which is handled byte by byte; other text goes through ICU's UTF-16 strings and back. The
 * ICU calls use the root locale, so results do not vary with the language settings of the machine.
 */
#include "core/text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "core/byte_scan.h"

namespace kelvo {
namespace {

bool isAscii(std::string_view text) noexcept {
    const char* const end = text.data() + text.size();
    return byte_scan::findNonAscii(text.data(), end) == end;
}

// Upper and lower case ASCII letters lie 32 apart ('A' is 65, 'a' is 97); other bytes pass
// unchanged.
char asciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char asciiUpper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

// Only the last dot counts: "a.tar.gz" gives "a.tar", ".txt" gives an empty text, and a text
// without a dot comes back whole.
std::string beforeLast(std::string_view text) {
    std::size_t dot = text.rfind('.');
    return std::string(dot == std::string_view::npos ? text : text.substr(0, dot));
}

// Counts in grapheme clusters from 0, with `end` excluded: 1 and 3 on "hello" give "el". Without
// `end` the range runs to the end of the text, and an `end` past it is cut back.
std::string getRange(std::string_view text, std::int64_t start, std::optional<std::int64_t> end) {
    if (start < 0) throw std::out_of_range("range start " + std::to_string(start) + " is negative");
    if (end && *end < start) {
        throw std::out_of_range("range end " + std::to_string(*end) + " is below its start " + std::to_string(start));
    }
    // ASCII text has one cluster per byte, except that CR LF is one cluster.
    if (isAscii(text) && text.find("\r\n") == std::string_view::npos) {
        auto size = static_cast<std::int64_t>(text.size());
        if (start >= size) return {};
        std::int64_t stop = end ? std::min(*end, size) : size;
        return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(stop - start)));
    }
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("grapheme segmentation unavailable: ") + u_errorName(status));
    clusters->setText(unicode);
    // Stays -1 when the text has too few clusters to reach `start`; `to` likewise keeps the full
    // length when `end` is not reached.
    int32_t from = -1;
    int32_t to = unicode.length();
    std::int64_t index = 0;
    // `boundary` is a UTF-16 offset while `index` counts clusters. For "e", a combining accent and
    // "x", the boundaries are 0, 2 and 3, so a start of 1 sets `from` to 2.
    for (int32_t boundary = clusters->first(); boundary != icu::BreakIterator::DONE;
         boundary = clusters->next(), ++index) {
        if (index == start) from = boundary;
        if (end && index == *end) {
            to = boundary;
            break;
        }
    }
    // The end of the text is a boundary too, so a start equal to the number of clusters lands
    // there and gives an empty text.
    if (from < 0 || from >= unicode.length()) return {};
    return toUtf8(unicode.tempSubStringBetween(from, to));
}

bool equalsIgnoreCase(std::string_view text, std::string_view other) {
    if (isAscii(text) && isAscii(other)) {
        // Sizes are compared first because std::equal reads as many bytes of `other` as `text`
        // has. This shortcut holds for ASCII only, as lower-casing other text can change its byte
        // length.
        return text.size() == other.size() && std::equal(text.begin(), text.end(), other.begin(),
                                                         [](char a, char b) { return asciiLower(a) == asciiLower(b); });
    }
    return toLowerCase(text) == toLowerCase(other);
}

std::string toUpperCase(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(), asciiUpper);
        return out;
    }
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Full case mapping can change the number of characters: "ß" becomes "SS".
    return toUtf8(unicode.toUpper(icu::Locale::getRoot()));
}

std::string toLowerCase(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(), asciiLower);
        return out;
    }
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    return toUtf8(unicode.toLower(icu::Locale::getRoot()));
}

// Accepts ASCII digits alone, so a sign, a space or an empty text gives false. The length is not
// limited: true does not mean that the number fits an integer type.
bool isInteger(std::string_view text) noexcept {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace kelvo
