#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace kelvo {

// The number of parts worth making of `count` items when each part should hold at least
// `minimumPerPart` of them: one per processor at most, and one when the work is too small to pay
// for starting a thread.
inline std::size_t partsFor(std::size_t count, std::size_t minimumPerPart) noexcept {
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t worth = minimumPerPart == 0 ? count : count / minimumPerPart;
    return std::max<std::size_t>(1, std::min({processors, worth, std::size_t{8}}));
}

// Splits [0, count) into `parts` contiguous ranges of nearly equal size and runs work(part, begin,
// end) for each: the first on the calling thread, the others on threads of their own. Returns when
// all have ended; a failure of any part is thrown afterwards (that of the lowest part first).
// Results stay the same whatever the number of parts, as long as each part only writes its own
// range.
template <typename Work>
void forEachPart(std::size_t count, std::size_t parts, Work&& work) {
    parts = std::max<std::size_t>(1, std::min(parts, count));
    if (parts == 1) {
        work(std::size_t{0}, std::size_t{0}, count);
        return;
    }
    auto boundary = [&](std::size_t part) { return count / parts * part + std::min(part, count % parts); };
    std::vector<std::exception_ptr> failures(parts);
    std::vector<std::thread> threads;
    threads.reserve(parts - 1);
    try {
        for (std::size_t part = 1; part < parts; ++part) {
            threads.emplace_back([&, part] {
                try {
                    work(part, boundary(part), boundary(part + 1));
                } catch (...) {
                    failures[part] = std::current_exception();
                }
            });
        }
        work(std::size_t{0}, std::size_t{0}, boundary(1));
    } catch (...) {
        failures[0] = std::current_exception();
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

// Runs work(item) for each item of [0, count) on up to `threads` threads, the calling one among
// them, each taking the next item that none has taken yet: items of uneven cost even out over the
// threads. Returns when all have ended; a failure ends the thread that met it, and the failure of the
// lowest item is thrown afterwards.
template <typename Work>
void forEachItem(std::size_t count, std::size_t threads, Work&& work) {
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures(count);
    forEachPart(std::max<std::size_t>(1, std::min(threads, count)), threads,
                [&](std::size_t, std::size_t, std::size_t) {
                    for (std::size_t item; (item = next.fetch_add(1)) < count;) {
                        try {
                            work(item);
                        } catch (...) {
                            failures[item] = std::current_exception();
                            return;
                        }
                    }
                });
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace kelvo
