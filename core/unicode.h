#pragma once

// Code points, white space and trimming over UTF-8 text: the one home of these rules.

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo {

// A code point decoded from UTF-8 and the number of bytes it took.
struct CodePoint {
    char32_t value;
    std::size_t length;
};

// The code point of the well-formed UTF-8 sequence that starts at `at` (below text.size()). The text
// is not checked: a sequence that would run past the end gives its lead byte's value and length 1,
// and other malformed bytes give some value.
CodePoint codePointAt(std::string_view text, std::size_t at) noexcept;

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void appendUtf8(char32_t c, std::string& out);

// The white space that text is trimmed of: Unicode White_Space (U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) and the byte-order mark
// U+FEFF, which a text pasted from a file may begin with.
constexpr bool isWhiteSpace(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
           c == 0xFEFF;
}

constexpr bool isAsciiWhiteSpace(unsigned char c) noexcept { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

// The byte length of the white-space character whose UTF-8 starts at `at`, or 0: also at or past the
// end, for a sequence cut short by the end, and for malformed bytes. Looks at bytes, decodes nothing.
inline std::size_t whiteSpaceAt(std::string_view text, std::size_t at) noexcept {
    auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned c = byte(at);
    if (isAsciiWhiteSpace(static_cast<unsigned char>(c))) return 1;
    if (c == 0xC2) return byte(at + 1) == 0x85 || byte(at + 1) == 0xA0 ? 2 : 0;
    const unsigned b = byte(at + 1);
    const unsigned d = byte(at + 2);
    if (c == 0xE1) return b == 0x9A && d == 0x80 ? 3 : 0;
    if (c == 0xE2 && b == 0x80) return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF ? 3 : 0;
    if (c == 0xE2) return b == 0x81 && d == 0x9F ? 3 : 0;
    if (c == 0xE3) return b == 0x80 && d == 0x80 ? 3 : 0;
    if (c == 0xEF) return b == 0xBB && d == 0xBF ? 3 : 0;
    return 0;
}

// The byte length of the white-space character whose UTF-8 ends at `end` (at most text.size()), or 0.
inline std::size_t whiteSpaceBefore(std::string_view text, std::size_t end) noexcept {
    if (end >= 1 && isAsciiWhiteSpace(static_cast<unsigned char>(text[end - 1]))) return 1;
    if (end >= 2 && whiteSpaceAt(text, end - 2) == 2) return 2;
    if (end >= 3 && whiteSpaceAt(text, end - 3) == 3) return 3;
    return 0;
}

// The text without the white space at its two ends.
std::string_view trimWhiteSpace(std::string_view text) noexcept;

}  // namespace kelvo
