#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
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

// Items are consumed in order on the calling thread whatever the number of threads, and never more
// than `ahead` are produced past the last one consumed (so a slot of item % ahead may be reused).
TEST(Parallel, ForEachInOrderConsumesInOrderAndStaysWithinAhead) {
    for (const std::size_t threads : {1u, 2u, 4u}) {
        for (const std::size_t ahead : {1u, 3u, 1000u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(ahead) + " ahead");
            const std::size_t count = 200;
            std::vector<std::size_t> slots(std::min(ahead, count), SIZE_MAX);
            std::atomic<std::size_t> consumedCount{0};
            std::atomic<bool> overtaken{false};
            std::vector<std::size_t> order;
            const std::thread::id caller = std::this_thread::get_id();
            forEachInOrder(
                count, threads, ahead,
                [&](std::size_t item, const std::atomic<bool>&) {
                    if (item >= consumedCount.load() + ahead) overtaken = true;
                    slots[item % slots.size()] = item;
                },
                [&](std::size_t item) {
                    EXPECT_EQ(std::this_thread::get_id(), caller);
                    EXPECT_EQ(slots[item % slots.size()], item);  // not yet overwritten by a later item
                    order.push_back(item);
                    ++consumedCount;
                    return true;
                });
            EXPECT_FALSE(overtaken.load());
            ASSERT_EQ(order.size(), count);
            for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(order[i], i);
        }
    }
    forEachInOrder(
        0, 2, 4, [](std::size_t, const std::atomic<bool>&) { ADD_FAILURE() << "no items, no work"; },
        [](std::size_t) { return true; });
}

// A failure of an item is thrown at its turn, after the items before it; a consumer that stops
// ends the work early, and the producers see `stopping`.
TEST(Parallel, ForEachInOrderThrowsAtTheFailingItemsTurnAndStopsWhenTold) {
    for (const std::size_t threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        std::vector<std::size_t> consumed;
        try {
            forEachInOrder(
                50, threads, 50,
                [](std::size_t item, const std::atomic<bool>&) {
                    if (item == 30 || item == 40) throw std::runtime_error(std::to_string(item));
                },
                [&](std::size_t item) {
                    consumed.push_back(item);
                    return true;
                });
            ADD_FAILURE() << "no failure thrown";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "30");
        }
        EXPECT_EQ(consumed.size(), 30u);

        std::atomic<std::size_t> produced{0};
        std::size_t last = 0;
        forEachInOrder(
            1000, threads, 4, [&](std::size_t, const std::atomic<bool>&) { ++produced; },
            [&](std::size_t item) {
                last = item;
                return item < 10;
            });
        EXPECT_EQ(last, 10u);
        EXPECT_LE(produced.load(), 10u + 1 + 4 + threads);
        EXPECT_THROW(forEachInOrder(
                         5, threads, 2, [](std::size_t, const std::atomic<bool>&) {},
                         [](std::size_t item) -> bool {
                             if (item == 2) throw std::logic_error("consumer");
                             return true;
                         }),
                     std::logic_error);
    }
}

// Items arrive in order, the producer waits for room, a failure comes after the items before it, and
// a consumer that leaves early stops the producer.
TEST(Parallel, BackgroundProducerHandsItemsOverInOrder) {
    {
        std::atomic<int> pushed{0};
        BackgroundProducer<int> producer(3, [&](Handoff<int>& handoff) {
            for (int i = 0; i < 100; ++i) {
                if (!handoff.push(i)) return;
                ++pushed;
            }
            throw std::runtime_error("after 100");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_LE(pushed.load(), 3);  // the capacity holds the producer back
        for (int i = 0; i < 100; ++i) {
            std::optional<int> item = producer.handoff().pop();
            ASSERT_TRUE(item);
            EXPECT_EQ(*item, i);
        }
        EXPECT_THROW(producer.handoff().pop(), std::runtime_error);
        EXPECT_THROW(producer.handoff().pop(), std::runtime_error);  // and again
    }
    {
        BackgroundProducer<std::string> producer(2, [](Handoff<std::string>& handoff) {
            handoff.push("a");
            handoff.push("b");
        });
        EXPECT_EQ(producer.handoff().pop(), "a");
        EXPECT_EQ(producer.handoff().pop(), "b");
        EXPECT_EQ(producer.handoff().pop(), std::nullopt);
        EXPECT_EQ(producer.handoff().pop(), std::nullopt);
    }
    std::atomic<bool> refused{false};
    {
        BackgroundProducer<int> producer(1, [&](Handoff<int>& handoff) {
            for (int i = 0;; ++i) {
                if (!handoff.push(i)) break;
            }
            refused = true;
        });
        EXPECT_EQ(producer.handoff().pop(), 0);
    }  // closed and joined: an endless producer ends
    EXPECT_TRUE(refused.load());
}

TEST(Parallel, BackgroundTaskFinishesAndRethrows) {
    std::atomic<bool> release{false};
    int result = 0;
    BackgroundTask task([&] {
        while (!release.load()) std::this_thread::yield();
        result = 42;
    });
    EXPECT_FALSE(task.finished().load());
    release = true;
    task.wait();
    EXPECT_TRUE(task.finished().load());
    EXPECT_EQ(result, 42);

    BackgroundTask failing([] { throw std::runtime_error("inflating"); });
    EXPECT_THROW(failing.wait(), std::runtime_error);
    EXPECT_TRUE(failing.finished().load());
}

// Under a cap, every helper keeps to the threads it grants, whatever it is asked for: a cap of one
// runs all work on the calling thread; the threads a helper starts work under the same cap, so work
// started there finds the threads taken; the cap ends with its scope, and 0 leaves it as it is.
TEST(Parallel, ThreadCapHoldsEveryHelperToItsThreads) {
    const std::thread::id caller = std::this_thread::get_id();
    const std::size_t cores = availableThreads();
    {
        const ThreadCap cap(1);
        EXPECT_EQ(availableThreads(), 1u);
        EXPECT_EQ(partsFor(std::size_t{1} << 30, 1), 1u);
        EXPECT_EQ(SpareThreads(3).count(), 0u);
        std::vector<int> runs(10);
        std::atomic<bool> elsewhere{false};
        auto note = [&](std::size_t item) {
            ++runs[item];
            if (std::this_thread::get_id() != caller) elsewhere = true;
        };
        forEachPart(10, 4, [&](std::size_t, std::size_t begin, std::size_t end) {
            for (std::size_t item = begin; item < end; ++item) note(item);
        });
        forEachItem(10, 4, note);
        forEachInOrder(
            10, 4, 4, [&](std::size_t item, const std::atomic<bool>&) { note(item); },
            [](std::size_t) { return true; });
        EXPECT_FALSE(elsewhere.load());
        for (const int count : runs) EXPECT_EQ(count, 3);
        const ThreadCap unchanged(0);
        EXPECT_EQ(availableThreads(), 1u);
    }
    EXPECT_EQ(availableThreads(), cores);
    {
        const ThreadCap cap(2);
        std::mutex mutex;
        std::set<std::thread::id> threads;
        std::vector<std::size_t> spareInside;
        forEachPart(8, 8, [&](std::size_t, std::size_t, std::size_t) {
            const SpareThreads more(5);
            const std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            spareInside.push_back(more.count());
        });
        EXPECT_EQ(threads.size(), 2u);
        EXPECT_EQ(spareInside, std::vector<std::size_t>(8, 0));
        // A background thread taken from the cap leaves the rest to the work it does.
        const ThreadCap wider(4);
        const SpareThreads taken(1);
        std::size_t grantedThere = 0;
        BackgroundTask task([&] { grantedThere = SpareThreads(5).count(); });
        task.wait();
        EXPECT_EQ(grantedThere, 2u);
    }
}

}  // namespace
}  // namespace kelvo
