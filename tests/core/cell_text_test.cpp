#include "core/cell_text.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <string_view>

namespace kelvo {
namespace {

// Fewer than `most` pieces of the alphabet, each drawn from `draws` equal chances of which those
// beyond the alphabet give its first piece: mostly letters, so that texts with a single special
// character are common.
std::string randomText(std::mt19937& random, std::span<const std::string_view> alphabet, std::size_t most,
                       std::size_t draws) {
    std::string text;
    const std::size_t pieces = random() % most;
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::size_t pick = random() % draws;
        text += alphabet[pick < alphabet.size() ? pick : 0];
    }
    return text;
}

// The quick test for texts that need no cleaning reads words of eight bytes: every length and
// position around them must agree with cleaning the text outright.
TEST(CellText, CleanCellAgreesWithTheFullCleaning) {
    constexpr std::string_view kAlphabet[] = {"a", " ", "\t", "\n", "\xC2\xA0", "\xC2\xAD", "\xE3\x80\x80"};
    std::mt19937 random(7);
    for (int round = 0; round < 200000; ++round) {
        const std::string text = randomText(random, kAlphabet, 26, 16);
        std::string cleaned = text;
        cleanCell(cleaned);
        ASSERT_EQ(cleaned, cleanedCell(text)) << text;
    }
}

// The test of a whole line of delimited text must never pass a field that cleaning changes, at any
// place around the sixteen bytes it reads at a time; and for printable ASCII it must pass every line
// whose fields are all clean, or the quick path would never be taken.
TEST(CellText, FieldsNeedNoCleaningOnlyWhenNoFieldDoes) {
    constexpr std::string_view kAlphabet[] = {"b", " ", ",", ";", "\t", "\"", "\xC2\xA0", "\x01", "\x7F"};
    constexpr char kSeparators[] = {',', ';', '\t', ' '};
    std::mt19937 random(11);
    for (int round = 0; round < 200000; ++round) {
        const std::string line = randomText(random, kAlphabet, 40, 24);
        const char separator = kSeparators[random() % std::size(kSeparators)];
        bool allClean = line.find('"') == std::string::npos;
        bool printable = true;
        for (const char c : line) printable = printable && (c == separator || (c >= 0x20 && c < 0x7F));
        for (std::size_t begin = 0; allClean;) {
            const std::size_t end = std::min(line.find(separator, begin), line.size());
            allClean = !needsCleaning(std::string_view(line).substr(begin, end - begin));
            if (end == line.size()) break;
            begin = end + 1;
        }
        const bool passed = fieldsNeedNoCleaning(line, separator, '"');
        const auto where = [&] { return "[" + line + "] split at [" + separator + "]"; };
        if (passed) {
            ASSERT_TRUE(allClean) << where();
        }
        if (printable && separator != ' ') {
            ASSERT_EQ(passed, allClean) << where();
        }
    }
}

}  // namespace
}  // namespace kelvo
