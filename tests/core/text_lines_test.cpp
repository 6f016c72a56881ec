/*
 * Checks line splitting, UTF-8 validation and decoding, and file reading through readLines. The
 * line functions are tested against one another: the views from splitLineViews supply the line
 * starts that isLineStart and lineStartFrom must report, and the lines takeLine must hand out.
 * Validation tests compare error texts, which utf8Error turns into plain strings. The readLines
 * tests follow the path from bytes on disk, through byte-order mark and UTF-8 check, to separate
 * lines.
 */
#include "core/text_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "kelvo/file.h"
#include "tests/support/temp_dir.h"

namespace kelvo {
namespace {

using Lines = std::vector<std::string>;

TEST(SplitLines, SplitsAtEveryKindOfLineEnd) {
    struct Case {
        std::string text;
        Lines expected;
    };
    // A line end closes a line and does not open another: "a\n" is one line, "\n\n" two empty
    // ones. CR LF counts as one end but LF CR as two, hence the empty line in the middle of
    // "a\n\rb".
    const std::vector<Case> cases{
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r", {"a"}},
        {"\n", {""}},
        {"\n\n", {"", ""}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"a\u2028b\u2029c", {"a\u2028b\u2029c"}},  // only CR and LF end lines
    };
    for (const Case& c : cases) {
        EXPECT_EQ(splitLines(c.text), c.expected) << ::testing::PrintToString(c.text);
    }
}

TEST(SplitLines, LineStartsAgreeWithTheSplitting) {
    // Taking each text by value turns the literal into a std::string that lives as long as the
    // views into it.
    for (const std::string text : {"", "a", "\n", "a\r\nb\nc\rd", "a\r\rb\n\r\n", "\r\n\r\n", "ab\rcd\n\nef\r\n"}) {
        const std::vector<std::string_view> lines = splitLineViews(text);
        std::vector<std::size_t> starts;  // of every line but the first
        // The views point into text, so pointer differences are byte offsets: "a\r\nb\nc\rd" gives
        // 3, 5 and 7.
        for (std::size_t i = 1; i < lines.size(); ++i)
            starts.push_back(static_cast<std::size_t>(lines[i].data() - text.data()));
        // The loop goes one past text.size() to try an offset outside the text, where isLineStart
        // must be false and lineStartFrom must give text.size().
        for (std::size_t offset = 0; offset <= text.size() + 1; ++offset) {
            const bool isStart = std::find(starts.begin(), starts.end(), offset) != starts.end();
            EXPECT_EQ(isLineStart(text, offset), isStart) << ::testing::PrintToString(text) << " at " << offset;
            // The starts are in ascending order, so lower_bound finds the first one at or after
            // offset. With starts 3, 5 and 7 in a text of 8 bytes, offset 4 gives 5 and offset 8
            // falls back to the size.
            const auto next = std::lower_bound(starts.begin(), starts.end(), offset);
            EXPECT_EQ(lineStartFrom(text, offset), next == starts.end() ? text.size() : *next)
                << ::testing::PrintToString(text) << " from " << offset;
        }
        // takeLine cuts the line it returns off the front of rest, so the calls must yield the
        // same lines in order and leave nothing over.
        std::string_view rest = text;
        for (const std::string_view line : lines) EXPECT_EQ(takeLine(rest), line);
        EXPECT_TRUE(rest.empty());
    }
}

// Returns the message of the error, or an empty string when the bytes are accepted, so that one
// comparison covers both outcomes. An exception of another type passes through and fails the test.
std::string utf8Error(const std::string& bytes) {
    try {
        checkUtf8(bytes, "input");
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(Utf8, AcceptsWellFormedText) {
    // The last entry puts a two-byte character at offsets 7 and 8, across the end of the first
    // eight-byte word. Its literal is split because the hex escape would otherwise swallow the
    // letters after it.
    const std::vector<std::string> texts{
        "",
        "plain ASCII that is longer than one eight-byte word",
        "\xC2\x80\xDF\xBF",                                  // U+0080, U+07FF
        "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",  // U+0800, U+D7FF, U+E000, U+FFFF
        "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",                  // U+10000, U+10FFFF
        "abcdefg\xC3\xA9"
        "abcdefgh\xE2\x80\xA8",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(utf8Error(text), "") << ::testing::PrintToString(text);
    }
}

TEST(Utf8, RejectsMalformedSequencesAtTheirOffset) {
    struct Case {
        std::string bytes;
        // Where the bad sequence begins, not where the wrong byte stands: "\xE2\x82z" reports 0
        // although the z is at 2, and the last case reports 16 + 2 = 18.
        int offset;
    };
    const std::vector<Case> cases{
        {"\x80", 0},              // lone continuation byte
        {"ab\xC0\x80", 2},        // overlong NUL
        {"\xC1\xBF", 0},          // overlong
        {"\xE0\x9F\xBF", 0},      // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", 0},  // overlong four-byte form
        {"xyz\xED\xA0\x80", 3},   // surrogate U+D800
        {"\xED\xBF\xBF", 0},      // surrogate U+DFFF
        {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
        {"\xF5\x80\x80\x80", 0},  // lead byte beyond the range
        {"\xFF", 0},
        {"abcdefghij\xC3", 10},  // truncated at the end
        {"\xE2\x82z", 0},        // truncated before an ASCII byte
        {"0123456789abcdef\xC3\xA9\xF0\x9F\x98", 18},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8Error(c.bytes), "input: malformed UTF-8 at byte offset " + std::to_string(c.offset))
            << ::testing::PrintToString(c.bytes);
    }
}

TEST(Utf8, LargeTextIsCheckedInPartsWithTheFirstFaultReported) {
    // Units of 1, 2, 3 and 4-byte characters; the text is large enough to be checked in parts, so
    // sequences straddle the cuts wherever they fall.
    const std::string unit = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    // A unit is 10 bytes long, so the text ends at the first multiple of 10 from 9 MiB up: 9437190
    // bytes.
    std::string valid;
    while (valid.size() < (9u << 20)) valid += unit;
    // Rounded down to a whole unit, here 4718590, so that text[middle] is the ASCII letter.
    // Overwriting it leaves the characters on both sides whole, which makes the new byte the only
    // fault there.
    const std::size_t middle = valid.size() / 2 / unit.size() * unit.size();
    struct Case {
        std::vector<std::size_t> badUnits;  // units whose ASCII letter becomes a stray continuation byte
        bool truncated;                     // the last byte cut off
        std::string expected;
    };
    const std::size_t last = valid.size() - unit.size();
    // Where a case has two faults, the lower offset must win, even if a later part is found faulty
    // too. Cutting the last byte leaves three bytes of a four-byte character, reported at its lead
    // byte, which is valid.size() - 4.
    const std::vector<Case> cases{
        {{}, false, ""},
        {{middle}, false, std::to_string(middle)},
        {{middle + unit.size()}, false, std::to_string(middle + unit.size())},
        {{last}, false, std::to_string(last)},
        {{unit.size(), last}, false, std::to_string(unit.size())},
        {{}, true, std::to_string(valid.size() - 4)},
        {{middle}, true, std::to_string(middle)},
    };
    for (const Case& c : cases) {
        std::string text = valid;
        for (const std::size_t at : c.badUnits) text[at] = '\x80';
        if (c.truncated) text.pop_back();
        EXPECT_EQ(utf8Error(text), c.expected.empty() ? "" : "input: malformed UTF-8 at byte offset " + c.expected)
            << ::testing::PrintToString(c.badUnits) << (c.truncated ? " truncated" : "");
    }
    // A piece of a longer text reports offsets in the whole.
    std::string piece = valid;
    piece[middle + unit.size()] = '\x80';
    try {
        // The third argument is added to the offset found: 4718600 in the piece becomes 4718700 in
        // the message.
        checkUtf8(piece, "input", 100);
        ADD_FAILURE() << "accepted malformed UTF-8";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "input: malformed UTF-8 at byte offset " + std::to_string(middle + unit.size() + 100));
    }
}

TEST(Utf8, DecodingDropsOnlyALeadingByteOrderMark) {
    // Only the first mark goes; the same three bytes later in the text are kept as a character.
    EXPECT_EQ(decodeUtf8("\xEF\xBB\xBF"
                         "a\xEF\xBB\xBF",
                         "x"),
              "a\xEF\xBB\xBF");
    EXPECT_EQ(decodeUtf8("\xEF\xBB\xBF", "x"), "");
    EXPECT_EQ(decodeUtf8("a", "x"), "a");
    // Two of the mark's three bytes are no mark and come back unchanged, without an error:
    // dropByteOrderMark does not validate, whereas decodeUtf8 does.
    EXPECT_EQ(dropByteOrderMark("\xEF\xBB"), "\xEF\xBB");
    EXPECT_THROW(decodeUtf8("\xEF\xBB\xBF\xC3", "x"), std::runtime_error);
}

TEST(ReadLines, DecodesAndSplitsTheWholeFile) {
    testing::TempDir dir;
    EXPECT_EQ(readLines(File(dir.write("bom.txt",
                                       "\xEF\xBB\xBF"
                                       "a\r\nb\xC3\xA9\rc\n"))),
              (Lines{"a", "b\xC3\xA9", "c"}));
    // An empty file has no lines, not one empty line.
    EXPECT_EQ(readLines(File(dir.write("empty.txt", ""))), Lines{});
}

TEST(ReadLines, MalformedBytesNameTheFileAndOffset) {
    testing::TempDir dir;
    const File file(dir.write("bad.txt",
                              "\xEF\xBB\xBF"
                              "ok\n\xED\xA0\x80"));
    try {
        (void)readLines(file);
        FAIL() << "accepted malformed UTF-8";
    } catch (const std::runtime_error& e) {
        // The offset counts from the start of the file, mark included: 3 bytes of mark and 3 of
        // "ok\n" put the surrogate at 6.
        EXPECT_EQ(std::string(e.what()), file.path() + ": malformed UTF-8 at byte offset 6");
    }
}

TEST(ReadLines, MissingFileFails) {
    testing::TempDir dir;
    // The File is built inside the macro, so the error may come from building it or from reading.
    EXPECT_THROW((void)readLines(File(dir.file("missing.txt"))), std::runtime_error);
}

}  // namespace
}  // namespace kelvo
