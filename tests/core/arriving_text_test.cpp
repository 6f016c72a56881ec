#include "core/arriving_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/utf8.h"

namespace kelvo {
namespace {

// What decodeUtf8 gives for the bytes, or its error as "error: <message>".
std::string decoded(const std::string& bytes) {
    try {
        return decodeUtf8(bytes, "part");
    } catch (const std::runtime_error& error) {
        return std::string("error: ") + error.what();
    }
}

// The text as a reader of the background text sees it: the ready part grown wait by wait, then the
// whole text or the error of take(). Every ready part is the start of the text after a byte-order mark.
std::string arrived(const std::string& bytes, std::size_t slice) {
    std::size_t at = 0;
    ArrivingText text(
        bytes.size(),
        [&](char* buffer, std::size_t size) {
            const std::size_t n = std::min(size, bytes.size() - at);
            std::memcpy(buffer, bytes.data() + at, n);
            at += n;
            return n;
        },
        "part", slice);
    const std::string_view expected = dropByteOrderMark(bytes);
    std::size_t ready = 0;
    for (;;) {
        const std::size_t next = text.wait(ready);
        if (next == ArrivingText::kFailed || next == ready) break;
        EXPECT_GT(next, ready);
        EXPECT_EQ(std::string_view(text.text(), next), expected.substr(0, next));
        ready = next;
    }
    try {
        return text.take();
    } catch (const std::runtime_error& error) {
        return std::string("error: ") + error.what();
    }
}

TEST(ArrivingText, GivesWhatDecodeUtf8GivesWhereverTheSlicesEnd) {
    const std::vector<std::string> texts = {
        "",
        "plain text of some length",
        "\xEF\xBB\xBF<a>with a byte-order mark</a>",
        "\xEF\xBB",                                                // the start of a mark only
        "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80 and more \xC3\xBC",  // two, three and four bytes
        "good\xC3(bad",                                            // malformed in the middle
        "\xEF\xBB\xBF"
        "abc\xED\xA0\x80",  // a surrogate after a mark
        "ends inside a character \xF0\x9F\x98",
        "\x80 starts with a continuation byte",
    };
    for (const std::string& bytes : texts) {
        for (std::size_t slice : {1, 2, 3, 5, 64}) {
            SCOPED_TRACE(bytes + " / slice " + std::to_string(slice));
            EXPECT_EQ(arrived(bytes, slice), decoded(bytes));
        }
    }
}

TEST(ArrivingText, AFailingSourceWinsOverMalformedBytesBeforeIt) {
    std::size_t calls = 0;
    ArrivingText text(
        100,
        [&](char* buffer, std::size_t size) -> std::size_t {
            if (++calls == 3) throw std::runtime_error("entry: CRC mismatch");
            std::memset(buffer, '\xFF', size);
            return size;
        },
        "part", 10);
    EXPECT_EQ(text.wait(0), ArrivingText::kFailed);
    try {
        text.take();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "entry: CRC mismatch");
    }
}

TEST(ArrivingText, ASourceThatEndsEarlyFails) {
    ArrivingText text(
        10, [](char*, std::size_t) { return std::size_t{0}; }, "part");
    EXPECT_EQ(text.wait(0), ArrivingText::kFailed);
    EXPECT_THROW(text.take(), std::runtime_error);
}

TEST(ArrivingText, StopsReadingWhenDroppedEarly) {
    std::size_t given = 0;
    {
        ArrivingText text(
            std::size_t{64} << 20,
            [&](char* buffer, std::size_t size) {
                // Slow after the first slice: the whole text would take over a minute.
                if (given > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::memset(buffer, 'a', size);
                given += size;
                return size;
            },
            "part", 1024);
        EXPECT_GT(text.wait(0), 0u);
    }
    EXPECT_LT(given, std::size_t{64} << 20);
}

}  // namespace
}  // namespace kelvo
