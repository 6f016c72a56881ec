/*
 * Checks checkUtf8Prefix, which tells how many leading bytes are whole, valid characters and
 * whether what follows is malformed or merely unfinished. A table covers single faults, and a
 * second test cuts one valid text at every byte.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo {
namespace {

struct PrefixCase {
    const char* name;
    std::string bytes;
    Utf8Nul nul;
    std::size_t wellFormed;
    // Stays false when the text just ends inside a sequence that more bytes could complete.
    bool malformed;
};

TEST(Utf8Prefix, StopsAtTheFirstMalformedOrUnfinishedSequence) {
    using enum Utf8Nul;
    // "abc\xE2\x82" and "abc\xE2\x41" both stop at 3, but only the second is malformed, as no
    // further byte can mend it. Texts with a NUL are given a length, since the literal would
    // otherwise end there.
    const PrefixCase cases[] = {
        {"empty", "", allowed, 0, false},
        {"ASCII", "plain text, longer than a block of sixteen", allowed, 42, false},
        {"each length", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", allowed, 11, false},
        {"lead byte at the end", "abc\xE2", allowed, 3, false},
        {"two of three bytes", "abc\xE2\x82", allowed, 3, false},
        {"three of four bytes", "0123456789abcdefgh\xF0\x9F\x98", allowed, 18, false},
        {"wrong second byte", "abc\xE2\x41", allowed, 3, true},
        {"wrong third byte before the end", "abc\xF0\x9F\x41", allowed, 3, true},
        {"overlong", "a\xE0\x80\x80", allowed, 1, true},
        {"overlong two bytes", "a\xC1\x81", allowed, 1, true},
        {"surrogate", "a\xED\xA0\x80", allowed, 1, true},
        {"above U+10FFFF", "a\xF4\x90\x80\x80", allowed, 1, true},
        {"no lead byte", "0123456789abcdefghij\x80", allowed, 20, true},
        {"NUL allowed", std::string("a\0b", 3), allowed, 3, false},
        {"NUL rejected", std::string("ab\0", 3), rejected, 2, true},
        {"NUL rejected after a block", std::string("0123456789abcdefghij\0", 21), rejected, 20, true},
        {"high byte with NUL rejected", "0123456789abcdefghij\xC3\xA9", rejected, 22, false},
    };
    for (const PrefixCase& c : cases) {
        const Utf8Prefix prefix = checkUtf8Prefix(c.bytes, c.nul);
        EXPECT_EQ(prefix.wellFormed, c.wellFormed) << c.name;
        EXPECT_EQ(prefix.malformed, c.malformed) << c.name;
    }
}

// A stream reader checks what has come so far: cut anywhere, the prefix ends at the last whole
// character before the cut, and nothing is malformed.
TEST(Utf8Prefix, TextCutAnywhereEndsAtTheLastWholeCharacter) {
    const std::string text = "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 0123456789abcdef\xE2\x82\xAC!";
    std::size_t lastStart = 0;
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        // A byte of the form 10xxxxxx continues a character; at any other byte, or at the end,
        // everything before the cut is whole. Cutting at 3, inside the character at 2, leaves
        // lastStart at 2.
        if (cut == text.size() || (static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) lastStart = cut;
        const Utf8Prefix prefix = checkUtf8Prefix(std::string_view(text).substr(0, cut), Utf8Nul::rejected);
        EXPECT_EQ(prefix.wellFormed, lastStart) << cut;
        EXPECT_FALSE(prefix.malformed) << cut;
    }
}

}  // namespace
}  // namespace kelvo
