/*
 * Decodes and encodes single code points by shifting bits, without validating them, and trims
 * white space by narrowing a view, so nothing is copied.
 */
#include "core/unicode.h"

namespace kelvo {

CodePoint codePointAt(std::string_view text, std::size_t at) noexcept {
    auto byte = [&](std::size_t i) -> char32_t { return static_cast<unsigned char>(text[i]); };
    const char32_t lead = byte(at);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length == 1 || at + length > text.size()) return {lead, 1};
    char32_t value = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    // Each further byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(at + i) & 0x3F);
    return {value, length};
}

void appendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes carry 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The result points into the same bytes as `text`. Text of white space alone ends up empty, where
// both lookups give 0 and the loops stop.
std::string_view trimWhiteSpace(std::string_view text) noexcept {
    while (const std::size_t length = whiteSpaceAt(text, 0)) text.remove_prefix(length);
    while (const std::size_t length = whiteSpaceBefore(text, text.size())) text.remove_suffix(length);
    return text;
}

}  // namespace kelvo
