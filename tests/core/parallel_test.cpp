#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvo {
namespace {

// Every item is run once, whatever the number of threads; when items fail, the others still run and
// the failure of the lowest one is thrown.
TEST(Parallel, ForEachItemRunsEachItemOnceAndThrowsTheLowestFailure) {
    for (const std::size_t threads : {1u, 2u, 5u}) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<int>> runs(100);
        forEachItem(runs.size(), threads, [&](std::size_t item) { ++runs[item]; });
        for (const std::atomic<int>& count : runs) EXPECT_EQ(count.load(), 1);

        std::atomic<int> ran{0};
        try {
            forEachItem(100, threads, [&](std::size_t item) {
                ++ran;
                if (item == 70 || item == 30) throw std::runtime_error(std::to_string(item));
            });
            ADD_FAILURE() << "no failure thrown";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "30");
        }
        EXPECT_GE(ran.load(), 31);  // a thread that fails stops; the others go on
    }
    forEachItem(0, 2, [](std::size_t) { ADD_FAILURE() << "no items, no work"; });
}

}  // namespace
}  // namespace kelvo
