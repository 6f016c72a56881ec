/*
 * Checks the byte scans against plain loops that look at one byte at a time, once per block type
 * in Blocks. The search tests share one path: forEachSearch builds a text and a range, the test's
 * lambda runs the scan on it, and plainFind gives the expected offset. The remaining tests cover
 * reads at the edge of a buffer, comparison by length, the masks the scans are built from, and the
 * loading of words. Nothing is shared between tests, and the random bytes come from a fixed seed.
 */
#include "core/byte_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kelvo::byte_scan {
namespace {

// Every scan runs on both kinds of block: the portable one and, where the machine has it, SSE2.
template <class B>
class ByteScanTest : public ::testing::Test {};
#if defined(__SSE2__)
using Blocks = ::testing::Types<WordBlock, Sse2Block>;
#else
using Blocks = ::testing::Types<WordBlock>;
#endif
TYPED_TEST_SUITE(ByteScanTest, Blocks);

// The reference answer. Like the scans, it gives the end of the range when nothing matches;
// passing the same byte as a and b makes it a search for one byte.
std::size_t plainFind(const std::string& text, std::size_t from, std::size_t to, char a, char b) {
    for (std::size_t i = from; i < to; ++i) {
        if (text[i] == a || text[i] == b) return i;
    }
    return to;
}

// The texts to search: a filler with the wanted bytes at chosen places.
struct Case {
    const char* name;
    char filler;
    char a;
    char b;
};

// In the neighbouring values, 0x2C directly before 0x2D is the hard case for word arithmetic: XOR
// with 0x2C turns them into 0x00 and 0x01, and a borrow out of the zero byte can make the 0x01
// look like a match too.
const Case kCases[] = {
    {"ASCII", 'x', ',', '"'},
    {"wanted bytes from 0x80 up", '\x7F', '\x80', '\xFF'},
    {"filler from 0x80 up", '\xE2', '\x0A', '\x0D'},
    {"neighbouring values", '\x2B', '\x2C', '\x2D'},
    {"NUL wanted", '\x01', '\0', '\x80'},
    {"NUL filler", '\0', '\x01', '\xFF'},
};

// Texts up to three blocks of sixteen long, searched from every start; one wanted byte at every
// offset, two wanted bytes, or none.
template <class Search>
void forEachSearch(const Case& c, Search search) {
    constexpr std::size_t kLength = 48;
    for (std::size_t first = 0; first <= kLength; ++first) {
        // With second equal to first, b overwrites a, so a search for a alone must find nothing. A
        // place at or past kLength writes nothing; first == kLength therefore gives a text of
        // filler only.
        for (std::size_t second : {first, first + 1, first + 7, first + 16, kLength}) {
            // The extra kPadding bytes give the padded scans room to read behind the text. They
            // are filler, so a wanted byte is never found there by accident.
            std::string text(kLength + kPadding, c.filler);
            if (first < kLength) text[first] = c.a;
            if (second < kLength) text[second] = c.b;
            for (std::size_t from = 0; from <= kLength; ++from) {
                // Starts with the empty range and then ends ranges around 8 and 16 bytes. Many of
                // them stop before a wanted byte, which must then not be reported: with the byte
                // at 20, the range 4..20 has to give 20 as its end, not as a match.
                for (std::size_t to : {from, from + 1, from + 8, from + 15, from + 16, from + 17, from + 32, kLength}) {
                    if (to > kLength) continue;
                    search(text, from, to);
                }
            }
        }
    }
}

TYPED_TEST(ByteScanTest, FindByteFindsTheFirstMatchOrTheEnd) {
    for (const Case& c : kCases) {
        forEachSearch(c, [&](const std::string& text, std::size_t from, std::size_t to) {
            const char* p = text.data();
            const std::size_t expected = plainFind(text, from, to, c.a, c.a);
            // A failed ASSERT leaves only the lambda, so forEachSearch goes on with the next
            // range.
            ASSERT_EQ(findByte<TypeParam>(p + from, p + to, c.a) - p, expected) << c.name << " " << from << ".." << to;
            ASSERT_EQ(findBytePadded<TypeParam>(p + from, p + to, c.a) - p, expected)
                << c.name << " " << from << ".." << to;
        });
    }
}

TYPED_TEST(ByteScanTest, FindEitherFindsTheFirstOfTwoBytes) {
    for (const Case& c : kCases) {
        forEachSearch(c, [&](const std::string& text, std::size_t from, std::size_t to) {
            const char* p = text.data();
            ASSERT_EQ(findEither<TypeParam>(p + from, p + to, c.a, c.b) - p, plainFind(text, from, to, c.a, c.b))
                << c.name << " " << from << ".." << to;
            // Swapping the two wanted bytes must not change the answer: the earlier place wins,
            // not the first argument.
            ASSERT_EQ(findEither<TypeParam>(p + from, p + to, c.b, c.a) - p, plainFind(text, from, to, c.a, c.b))
                << c.name << " " << from << ".." << to;
        });
    }
}

TYPED_TEST(ByteScanTest, ScansReadNothingOutsideTheirRange) {
    // Each text in a buffer of its own size, so that the sanitizer sees a read past its end.
    for (std::size_t size = 0; size <= 40; ++size) {
        // at == size leaves the text without a match, and the scans must then return its end.
        for (std::size_t at = 0; at <= size; ++at) {
            std::vector<char> text(size, 'x');
            // 0x80 is both the wanted byte and a non-ASCII one, so the same text serves the three
            // scans.
            if (at < size) text[at] = '\x80';
            const char* end = text.data() + size;
            EXPECT_EQ(findByte<TypeParam>(text.data(), end, '\x80') - text.data(), at);
            EXPECT_EQ(findEither<TypeParam>(text.data(), end, '\x80', 'y') - text.data(), at);
            EXPECT_EQ(findNonAscii<TypeParam>(text.data(), end) - text.data(), at);
        }
    }
}

TYPED_TEST(ByteScanTest, SameBytesComparesExactlyTheGivenLength) {
    const std::string a = std::string("ab\x80\xFF") + std::string(40, 'q') + std::string(kPadding, 'a');
    for (std::size_t size = 0; size <= 44; ++size) {
        // Differences run from the first byte to three past the compared length. For size 5, a
        // change at 4 must be seen and changes at 5 to 8 must not; for size 0 no change counts.
        // The limit of 44 keeps the change out of the padding.
        for (std::size_t differ = 0; differ <= size + 3 && differ < 44; ++differ) {
            std::string b = a;
            b[differ] = static_cast<char>(b[differ] ^ 0x80);
            ASSERT_EQ(sameBytesPadded<TypeParam>(a.data(), b.data(), size), differ >= size) << size << " " << differ;
        }
    }
}

// The mask functions against a byte loop, on words made of bytes that sit near the edges of the tests.
TYPED_TEST(ByteScanTest, MasksMarkExactlyTheBytesTheyName) {
    using B = TypeParam;
    const unsigned char interesting[] = {0x00, 0x01, 0x1F, 0x20, 0x21, 0x7F, 0x80, 0x81, 0xFE, 0xFF, ' ', '\t'};
    std::mt19937 random(19);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof interesting - 1);
    for (int round = 0; round < 2000; ++round) {
        char bytes[B::kSize];
        for (char& byte : bytes) byte = static_cast<char>(interesting[pick(random)]);
        const char wanted = static_cast<char>(interesting[pick(random)]);
        // Even rounds use 0x20; odd rounds go through the odd limits from 1 to 127, for example 3
        // in round 131. The limit thus stays below 0x80.
        const unsigned char below = round % 2 == 0 ? 0x20 : static_cast<unsigned char>(round % 0x80);
        typename B::Mask equal = 0;
        typename B::Mask belowOrNonAscii = 0;
        typename B::Mask nonAscii = 0;
        for (std::size_t i = 0; i < B::kSize; ++i) {
            // Taking the first i bytes away from the first i + 1 leaves the mark of byte i alone,
            // so the test need not know how many bits a block uses for each byte.
            const typename B::Mask mark = B::firstBytes(i + 1) & ~B::firstBytes(i);
            const auto byte = static_cast<unsigned char>(bytes[i]);
            if (bytes[i] == wanted) equal |= mark;
            if (byte < below || byte >= 0x80) belowOrNonAscii |= mark;
            if (byte >= 0x80) nonAscii |= mark;
        }
        const typename B::Bytes loaded = B::load(bytes);
        ASSERT_EQ(B::equal(loaded, B::splat(wanted)), equal);
        const typename B::Mask toFirst = B::equalToFirst(loaded, B::splat(wanted));
        // equalToFirst may set extra marks behind the first match. The comparison therefore keeps
        // only the marks before that match and those of true matches, which must be exact.
        ASSERT_EQ(toFirst & (marksBeforeFirst(equal) | equal), equal);
        ASSERT_EQ(B::belowOrNonAscii(loaded, below), belowOrNonAscii) << int{below};
        ASSERT_EQ(B::nonAscii(loaded), nonAscii);
        if (equal != 0) {
            ASSERT_EQ(bytes[B::firstIndex(equal)], wanted);
        }
    }
}

TEST(ByteScanWords, PartialLoadsHoldTheBytesInOrderAndZeroAbove) {
    const std::string text = "\x01\x82\x03\xF4\x05\x06\x07\x88";
    for (std::size_t n = 0; n <= 8; ++n) {
        std::uint64_t expected = 0;
        // Byte i belongs at bit 8 * i, so two bytes give 0x8201. Without the cast to unsigned
        // char, a negative 0x82 could not be widened without changing its value.
        for (std::size_t i = 0; i < n; ++i) expected |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
        EXPECT_EQ(loadUpTo8(text.data(), n), expected) << n;
    }
    EXPECT_EQ(load8(text.data()), 0x88070605F4038201ULL);
    // 0x05 is the fifth byte in memory, hence index 4 counted from the low end of the word.
    EXPECT_EQ(firstMarkedByte(equalBytes(load8(text.data()), broadcast('\x05'))), 4u);
}

}  // namespace
}  // namespace kelvo::byte_scan
