/*
 * Checks that reading through a source that works ahead gives the same bytes in the same order,
 * delivers the source's failure to the reader, and keeps the lead bounded. The sources come from
 * counting(), whose byte at position p is p % 251, so a byte can be checked from its position
 * alone.
 */
#include "core/read_ahead_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace kelvo {
namespace {

// A source of `total` bytes counting up, given `step` at a time, that fails at `failAt` if set.
ReadAheadSource::Source counting(std::size_t total, std::size_t step, std::size_t failAt = SIZE_MAX,
                                 std::atomic<std::size_t>* produced = nullptr) {
    // The position lives in the closure and moves on with each call, hence mutable. At the end
    // total - at is 0, so the call returns 0. The counter is held by pointer and must outlive the
    // source.
    return [=, at = std::size_t{0}](char* buffer, std::size_t size) mutable {
        if (at >= failAt) throw std::runtime_error("damaged at " + std::to_string(at));
        const std::size_t n = std::min({step, size, total - at});
        for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>((at + i) % 251);
        at += n;
        if (produced != nullptr) *produced = at;
        return n;
    };
}

// A read may give fewer bytes than asked for, so only the first n are kept; 0 ends the loop.
std::string readAll(ReadAheadSource& source, std::size_t piece) {
    std::string all;
    std::string buffer(piece, '\0');
    while (const std::size_t n = source.read(buffer.data(), piece)) all.append(buffer, 0, n);
    return all;
}

TEST(ReadAheadSource, GivesEveryByteInOrder) {
    for (const std::size_t total : {std::size_t{0}, std::size_t{1}, std::size_t{1} << 20, std::size_t{5'000'003}}) {
        ReadAheadSource source(counting(total, 70'000));
        const std::string all = readAll(source, 300'001);
        ASSERT_EQ(all.size(), total);
        for (std::size_t i = 0; i < total; i += 4099) ASSERT_EQ(all[i], static_cast<char>(i % 251)) << i;
        EXPECT_EQ(source.read(nullptr, 0), 0u);  // stays at the end
    }
}

TEST(ReadAheadSource, FailsInTheReaderAfterTheBytesBeforeTheFault) {
    ReadAheadSource source(counting(10'000'000, 100'000, 3'000'000));
    std::size_t read = 0;
    try {
        std::string buffer(65'536, '\0');
        while (const std::size_t n = source.read(buffer.data(), buffer.size())) read += n;
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("damaged at ")) << error.what();
    }
    // What was made before the fault comes first, in whole slices or the last one cut short.
    EXPECT_GE(read, 2u << 20);
    // The source checks for the fault before each step, so its last step starts below 3,000,000
    // and adds at most 100,000.
    EXPECT_LE(read, 3'100'000u);
}

TEST(ReadAheadSource, StaysAFewSlicesAheadAndStopsWhenDropped) {
    std::atomic<std::size_t> produced = 0;
    {
        ReadAheadSource source(counting(std::size_t{1} << 30, 1 << 16, SIZE_MAX, &produced));
        char byte = 0;
        EXPECT_EQ(source.read(&byte, 1), 1u);
    }
    // One byte was read from a source of 1 GiB; less than 8 MiB may have been made by the time it
    // is dropped.
    EXPECT_LT(produced.load(), std::size_t{8} << 20);
}

}  // namespace
}  // namespace kelvo
