/*
 * Checks white-space detection, decoding, trimming and encoding of UTF-8 at the level of single
 * code points. Fixed tables pin down isWhiteSpace, which then serves as the yardstick for the
 * byte-level whiteSpaceAt and whiteSpaceBefore over the whole code point range. Texts with broken
 * sequences cover what that sweep cannot produce.
 */
#include "core/unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kelvo {
namespace {

std::string utf8(char32_t c) {
    std::string out;
    appendUtf8(c, out);
    return out;
}

TEST(Unicode, WhiteSpaceIsUnicodeWhiteSpaceAndTheByteOrderMark) {
    const char32_t blank[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                              0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
    // Many of these are direct neighbours of white space, such as 0x08 and 0x0E around 0x09 to
    // 0x0D, so a range one too wide is noticed.
    const char32_t other[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,   0xA1,
                              0x180E, 0x200B, 0x2027, 0x202A, 0x2060, 0x3001, 0xFEFE, 0xFFFF, 0x10FFFF};
    for (const char32_t c : blank) EXPECT_TRUE(isWhiteSpace(c)) << std::hex << static_cast<std::uint32_t>(c);
    for (const char32_t c : other) EXPECT_FALSE(isWhiteSpace(c)) << std::hex << static_cast<std::uint32_t>(c);
}

// The byte tests and the code point test agree on every code point, wherever it stands in a text.
TEST(Unicode, ByteTestsAgreeWithDecodingForEveryCodePoint) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates have no UTF-8 encoding.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string encoded = utf8(c);
        // The byte tests return the length of the white space, or 0 for none: 3 for U+3000, 0 for
        // a letter.
        const std::size_t expected = isWhiteSpace(c) ? encoded.size() : 0;
        const std::string text = "x" + encoded + "y";
        ASSERT_EQ(whiteSpaceAt(text, 1), expected) << std::hex << static_cast<std::uint32_t>(c);
        // whiteSpaceBefore takes the offset just past the character, not its start.
        ASSERT_EQ(whiteSpaceBefore(text, 1 + encoded.size()), expected) << std::hex << static_cast<std::uint32_t>(c);
        // Without neighbours the character touches both ends of the text, where the bounds checks
        // matter.
        ASSERT_EQ(whiteSpaceAt(encoded, 0), expected) << std::hex << static_cast<std::uint32_t>(c);
        ASSERT_EQ(whiteSpaceBefore(encoded, encoded.size()), expected) << std::hex << static_cast<std::uint32_t>(c);
        const CodePoint decoded = codePointAt(text, 1);
        ASSERT_EQ(decoded.value, c);
        ASSERT_EQ(decoded.length, encoded.size());
    }
}

TEST(Unicode, SequencesCutShortAreNeitherSpaceNorDecoded) {
    EXPECT_EQ(whiteSpaceAt("\xC2", 0), 0u);
    EXPECT_EQ(whiteSpaceAt("\xE3\x80", 0), 0u);
    EXPECT_EQ(whiteSpaceAt("a", 1), 0u);
    EXPECT_EQ(whiteSpaceBefore("\x80\x80", 2), 0u);
    // A sequence cut short yields its first byte as the value with length 1, so a caller that
    // advances by the length still moves on.
    const CodePoint cut = codePointAt("a\xE3\x80", 1);
    EXPECT_EQ(cut.value, 0xE3u);
    EXPECT_EQ(cut.length, 1u);
}

TEST(Unicode, TrimDropsWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Trimming works by whole characters at either end, so broken bytes such as a lone 0xC2 stop
    // it and stay in the result.
    const Case cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {" a b ", "a b"},
        {"\xEF\xBB\xBF a\xE3\x80\x80", "a"},
        {"\xC2\xA0\xE1\x9A\x80x\xE2\x80\xAF\xE2\x81\x9F\xC2\x85", "x"},
        {"a\xE2\x80\x8B", "a\xE2\x80\x8B"},  // ZERO WIDTH SPACE is no white space
        {"\xC2", "\xC2"},
        {"\xE2\x80", "\xE2\x80"},
        {"\xC0\xA0x", "\xC0\xA0x"},  // an overlong space is no space
        {"a \xC2\xA0 b", "a \xC2\xA0 b"},
    };
    for (const Case& c : cases) EXPECT_EQ(trimWhiteSpace(c.text), c.expected) << c.text;
}

TEST(Unicode, EncodesEachLength) {
    EXPECT_EQ(utf8(0x41), "A");
    EXPECT_EQ(utf8(0xE9), "\xC3\xA9");
    EXPECT_EQ(utf8(0x20AC), "\xE2\x82\xAC");
    EXPECT_EQ(utf8(0x1F600), "\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8(0x10FFFF), "\xF4\x8F\xBF\xBF");
}

}  // namespace
}  // namespace kelvo
