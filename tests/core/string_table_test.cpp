/*
 * Checks a table of texts that is filled by starting a text with push_back and lengthening the
 * latest one with appendToLast, then read back by index. Empty texts and embedded zero bytes must
 * survive, and the byte count must match what was added.
 */
#include "core/string_table.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {
namespace {

using namespace std::string_literals;
using Texts = std::vector<std::string>;

Texts textsOf(const StringTable& table) {
    Texts texts;
    for (std::size_t i = 0; i < table.size(); ++i) texts.emplace_back(table[i]);
    return texts;
}

TEST(StringTable, GivesEachTextAsItWasAdded) {
    struct Case {
        std::vector<Texts> added;  // per text: the piece it starts with, then the pieces appended to it
        Texts expected;
    };
    const std::vector<Case> cases{
        {{}, {}},
        {{{""}}, {""}},
        {{{""}, {""}, {""}}, {"", "", ""}},
        {{{"a"}, {""}, {"bc"}}, {"a", "", "bc"}},
        {{{"\0"s}, {"a\0b"s}, {"\0\0"s, "\0"s}}, {"\0"s, "a\0b"s, "\0\0\0"s}},
        {{{"", "ab", "", "c"}, {"d", "e"}}, {"abc", "de"}},
        {{{std::string(100, 'x'), "y"}, {"z"}}, {std::string(100, 'x') + "y", "z"}},
    };
    for (const Case& c : cases) {
        StringTable table;
        for (const Texts& pieces : c.added) {
            // Each text needs at least one piece for front() to be valid, so an empty text is
            // written as {""}.
            table.push_back(pieces.front());
            for (std::size_t i = 1; i < pieces.size(); ++i) table.appendToLast(pieces[i]);
        }
        EXPECT_EQ(textsOf(table), c.expected) << ::testing::PrintToString(c.expected);
        EXPECT_EQ(table.empty(), c.expected.empty());
    }
}

TEST(StringTable, HoldsManyTexts) {
    constexpr std::size_t kCount = 10000;
    // Lengths run from 0 to 36 and letters through 26; the pair repeats only after 962 texts, so
    // entries that slip by a few places show up.
    auto textAt = [](std::size_t i) { return std::string(i % 37, static_cast<char>('a' + i % 26)); };
    StringTable table;
    // Reserves for half the texts, so the rest must be added beyond the reservation.
    table.reserve(kCount / 2);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < kCount; ++i) {
        table.push_back(textAt(i));
        bytes += i % 37;
    }
    ASSERT_EQ(table.size(), kCount);
    EXPECT_EQ(table.bytes(), bytes);
    for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(table[i], textAt(i)) << i;
}

TEST(StringTable, RefusesTextsPastItsBoundAndStaysAsItWas) {
    StringTable table(10);
    table.push_back("abcd");
    table.push_back("efg");
    // The bound covers the bytes of all texts together: 4 + 3 + 3 = 10. An empty text adds none
    // and still fits afterwards.
    table.appendToLast("hij");  // exactly the bound
    table.push_back("");
    EXPECT_THROW(table.push_back("x"), std::length_error);
    EXPECT_THROW(table.appendToLast("x"), std::length_error);
    EXPECT_EQ(textsOf(table), (Texts{"abcd", "efghij", ""}));
    EXPECT_EQ(table.bytes(), 10u);
}

}  // namespace
}  // namespace kelvo
