/*
 * Checks the string helpers for cutting at the last dot, taking ranges, mapping case and
 * recognising integers. Ranges count user-perceived characters, and case mapping covers letters
 * beyond ASCII.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kelvo {
namespace {

TEST(StringExtension, BeforeLast) {
    EXPECT_EQ(beforeLast("a.b.tsv"), "a.b");
    EXPECT_EQ(beforeLast("out"), "out");
    // The only dot comes first, so nothing is left before it; a text without a dot is returned
    // whole.
    EXPECT_EQ(beforeLast(".hidden"), "");
}

TEST(StringExtension, RangeCountsGraphemeClusters) {
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // ZWJ sequence
    const std::string eAcute = "e\xCC\x81";                                          // e + combining acute
    struct Case {
        std::string text;
        std::int64_t start;
        std::optional<std::int64_t> end;
        std::string expected;
    };
    // The end is exclusive, and bounds past the last cluster are cut back rather than refused. The
    // family is 18 bytes and five code points but one cluster, as is CR LF.
    for (const Case& c : {
             Case{"AB12", 2, {}, "12"},
             Case{"AB12", 0, 1, "A"},
             Case{"AB12", 4, {}, ""},
             Case{"AB12", 9, {}, ""},
             Case{"AB12", 1, 99, "B12"},
             Case{"a\r\nb", 1, 2, "\r\n"},
             Case{eAcute + "x", 1, {}, "x"},
             Case{family + "!", 1, {}, "!"},
             Case{"x" + family + eAcute, 1, 2, family},
         }) {
        EXPECT_EQ(getRange(c.text, c.start, c.end), c.expected) << c.text << " from " << c.start;
    }
    EXPECT_THROW(getRange("abc", -1), std::out_of_range);
    EXPECT_THROW(getRange("abc", 2, 1), std::out_of_range);
}

TEST(StringExtension, CaseMappingIsLocaleIndependent) {
    EXPECT_EQ(toUpperCase("stra\xC3\x9F"
                          "e k01"),
              "STRASSE K01");  // ß becomes SS
    EXPECT_EQ(toUpperCase("\xC3\xA9t\xC3\xA9"), "\xC3\x89T\xC3\x89");
    EXPECT_EQ(toUpperCase("i"), "I");  // never the Turkish dotted capital
    EXPECT_TRUE(equalsIgnoreCase("TSV", "tsv"));
    EXPECT_TRUE(equalsIgnoreCase("\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"));
    EXPECT_FALSE(equalsIgnoreCase("tsv", "tsv "));
}

TEST(StringExtension, IsInteger) {
    // Digits alone decide, not the value: the last number is too large for a signed 64-bit
    // integer.
    for (const char* yes : {"0", "007", "12345678901234567890"}) EXPECT_TRUE(isInteger(yes)) << yes;
    // The last text is U+0661, a decimal digit outside ASCII, which is not accepted.
    for (const char* no : {"", "-1", "+1", "1.0", " 1", "1\n", "\xD9\xA1"}) EXPECT_FALSE(isInteger(no)) << no;
}

}  // namespace
}  // namespace kelvo
