#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvo {

// ---- How many threads one piece of work may use ----

// The threads that one piece of work (a reading, a writing) may run besides the thread that started
// it, shared by every thread it starts: a thread taken is given back when it ends.
class ThreadBudget {
public:
    explicit ThreadBudget(std::size_t spare) noexcept : _spare(spare) {}
    ThreadBudget(const ThreadBudget&) = delete;
    ThreadBudget& operator=(const ThreadBudget&) = delete;

    // Takes up to `wanted` threads and gives how many it took.
    std::size_t take(std::size_t wanted) noexcept {
        std::size_t spare = _spare.load(std::memory_order_relaxed);
        std::size_t taken = 0;
        do {
            taken = std::min(spare, wanted);
        } while (!_spare.compare_exchange_weak(spare, spare - taken, std::memory_order_acq_rel));
        return taken;
    }
    void give(std::size_t count) noexcept { _spare.fetch_add(count, std::memory_order_acq_rel); }
    std::size_t spare() const noexcept { return _spare.load(std::memory_order_relaxed); }

private:
    std::atomic<std::size_t> _spare;
};

namespace detail {
// The budget of the work this thread does; none (every core) unless a ThreadCap is in force here or
// on the thread that started this one.
inline thread_local ThreadBudget* currentThreadBudget = nullptr;
}  // namespace detail

// Holds the work started on this thread, and on every thread it starts through the helpers below, to
// `threads` threads at once (this one among them) until the end of the scope. 0 changes nothing.
class ThreadCap {
public:
    explicit ThreadCap(unsigned threads) noexcept
        : _previous(detail::currentThreadBudget), _budget(threads > 0 ? threads - 1 : 0) {
        if (threads > 0) detail::currentThreadBudget = &_budget;
    }
    ~ThreadCap() { detail::currentThreadBudget = _previous; }
    ThreadCap(const ThreadCap&) = delete;
    ThreadCap& operator=(const ThreadCap&) = delete;

private:
    ThreadBudget* _previous;
    ThreadBudget _budget;
};

// Threads taken from the budget in force for as long as this object lives: up to `wanted`, all of
// them when no cap is in force. A thread that is not strictly needed (one that reads ahead, say) is
// started only when one was granted.
class SpareThreads {
public:
    explicit SpareThreads(std::size_t wanted) noexcept
        : _budget(detail::currentThreadBudget), _count(_budget != nullptr ? _budget->take(wanted) : wanted) {}
    ~SpareThreads() {
        if (_budget != nullptr) _budget->give(_count);
    }
    SpareThreads(const SpareThreads&) = delete;
    SpareThreads& operator=(const SpareThreads&) = delete;

    std::size_t count() const noexcept { return _count; }

private:
    ThreadBudget* _budget;
    std::size_t _count;
};

// The threads the work on this thread may use now, itself included: one per processor, fewer under a
// cap.
inline std::size_t availableThreads() noexcept {
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
    const ThreadBudget* budget = detail::currentThreadBudget;
    return budget == nullptr ? processors : std::min(processors, 1 + budget->spare());
}

// A thread that runs `work` under the budget of the thread that starts it.
template <typename Work>
std::thread startThread(Work&& work) {
    return std::thread([budget = detail::currentThreadBudget, work = std::forward<Work>(work)]() mutable {
        detail::currentThreadBudget = budget;
        work();
    });
}

// The number of parts worth making of `count` items when each part should hold at least
// `minimumPerPart` of them: one per thread available at most, and one when the work is too small to
// pay for starting a thread.
inline std::size_t partsFor(std::size_t count, std::size_t minimumPerPart) noexcept {
    const std::size_t worth = minimumPerPart == 0 ? count : count / minimumPerPart;
    return std::max<std::size_t>(1, std::min({availableThreads(), worth, std::size_t{8}}));
}

// Splits [0, count) into `parts` contiguous ranges of nearly equal size and runs work(part, begin,
// end) for each: the first on the calling thread, the others on threads of their own (under a cap,
// as many as it grants, each running every so many parts). Returns when all have ended; a failure
// of any part is thrown afterwards (that of the lowest part first). Results stay the same whatever
// the number of parts, as long as each part only writes its own range.
template <typename Work>
void forEachPart(std::size_t count, std::size_t parts, Work&& work) {
    parts = std::max<std::size_t>(1, std::min(parts, count));
    if (parts == 1) {
        work(std::size_t{0}, std::size_t{0}, count);
        return;
    }
    auto boundary = [&](std::size_t part) { return count / parts * part + std::min(part, count % parts); };
    std::vector<std::exception_ptr> failures(parts);
    const SpareThreads spare(parts - 1);
    const std::size_t stride = 1 + spare.count();
    auto runFrom = [&](std::size_t first) {
        for (std::size_t part = first; part < parts; part += stride) {
            try {
                work(part, boundary(part), boundary(part + 1));
            } catch (...) {
                failures[part] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(spare.count());
    try {
        for (std::size_t first = 1; first < stride; ++first)
            threads.push_back(startThread([&, first] { runFrom(first); }));
    } catch (...) {
        failures[0] = std::current_exception();
    }
    if (!failures[0]) runFrom(0);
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

// ---- Ordered hand-offs between threads ----

// Items handed from one producing thread to one consuming thread, in the order they were pushed. At
// most `capacity` items wait at once: the producer waits for room, so it stays only that far ahead.
// The producer ends with finish(), giving the failure (if any) that the consumer meets after the
// items pushed before it; the consumer may close() early, after which every push is refused.
template <typename T>
class Handoff {
public:
    explicit Handoff(std::size_t capacity = static_cast<std::size_t>(-1)) noexcept
        : _capacity(std::max<std::size_t>(capacity, 1)) {}
    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;

    // Producer: hands the item over, waiting for room first. False, and the item dropped, once the
    // consumer has closed.
    bool push(T item) {
        {
            std::unique_lock lock(_mutex);
            _changed.wait(lock, [&] { return _closed || _items.size() < _capacity; });
            if (_closed) return false;
            _items.push_back(std::move(item));
        }
        _changed.notify_all();
        return true;
    }

    // Producer: no more items come; `failure`, when given, is thrown by pop() after the last item.
    void finish(std::exception_ptr failure = nullptr) {
        {
            std::lock_guard lock(_mutex);
            _finished = true;
            _failure = std::move(failure);
        }
        _changed.notify_all();
    }

    // Producer: whether the consumer has closed, for a producer that stops between pushes.
    bool closed() const {
        std::lock_guard lock(_mutex);
        return _closed;
    }

    // Consumer: the next item, waiting for it; nothing once all have been taken and the producer has
    // finished. Throws the producer's failure in place of the item after the last one.
    std::optional<T> pop() {
        std::optional<T> item;
        {
            std::unique_lock lock(_mutex);
            _changed.wait(lock, [&] { return !_items.empty() || _finished; });
            if (_items.empty()) {
                if (_failure) std::rethrow_exception(_failure);
                return std::nullopt;
            }
            item.emplace(std::move(_items.front()));
            _items.pop_front();
        }
        _changed.notify_all();
        return item;
    }

    // Consumer: the next item if one is waiting, without waiting; as pop() at the end.
    std::optional<T> tryPop() {
        std::optional<T> item;
        {
            std::lock_guard lock(_mutex);
            if (_items.empty()) {
                if (_finished && _failure) std::rethrow_exception(_failure);
                return std::nullopt;
            }
            item.emplace(std::move(_items.front()));
            _items.pop_front();
        }
        _changed.notify_all();
        return item;
    }

    // Consumer: takes nothing more; the items waiting are dropped and pushes are refused.
    void close() {
        {
            std::lock_guard lock(_mutex);
            _closed = true;
            _items.clear();
        }
        _changed.notify_all();
    }

private:
    const std::size_t _capacity;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<T> _items;
    std::exception_ptr _failure;
    bool _finished = false;
    bool _closed = false;
};

// A producer on a thread of its own that hands its items over in order: produce(handoff) pushes
// them (stopping when a push is refused, or earlier when handoff.closed()); its return finishes the
// hand-off, and what it throws is the failure the consumer meets after the items before it. The
// consumer pops from handoff(). Destroying this object closes the hand-off and waits for the
// producer to return, so whatever produce uses must outlive it.
template <typename T>
class BackgroundProducer {
public:
    template <typename Produce>
    BackgroundProducer(std::size_t capacity, Produce&& produce)
        : _handoff(capacity), _thread(startThread([this, produce = std::forward<Produce>(produce)]() mutable {
              try {
                  produce(_handoff);
                  _handoff.finish();
              } catch (...) {
                  _handoff.finish(std::current_exception());
              }
          })) {}
    ~BackgroundProducer() {
        _handoff.close();
        _thread.join();
    }
    BackgroundProducer(const BackgroundProducer&) = delete;
    BackgroundProducer& operator=(const BackgroundProducer&) = delete;

    Handoff<T>& handoff() noexcept { return _handoff; }

private:
    Handoff<T> _handoff;
    std::thread _thread;  // last: starts once the hand-off is there
};

// One piece of work on a thread of its own, whose end the starting thread waits for later while it
// does other work. finished() may be polled (it is set once the work has returned or thrown);
// wait() waits for the end and throws what the work threw. Destroying the task waits for the work.
class BackgroundTask {
public:
    // The constraint keeps copies and moves of a task away from this constructor.
    template <typename Work>
    // NOLINTNEXTLINE(bugprone-forwarding-reference-overload)
    requires(!std::is_same_v<std::decay_t<Work>, BackgroundTask>) explicit BackgroundTask(Work&& work)
        : _thread(startThread([this, work = std::forward<Work>(work)]() mutable {
              try {
                  work();
              } catch (...) {
                  _failure = std::current_exception();
              }
              _finished.store(true, std::memory_order_release);
          })) {}
    ~BackgroundTask() {
        if (_thread.joinable()) _thread.join();
    }
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    const std::atomic<bool>& finished() const noexcept { return _finished; }

    void wait() {
        if (_thread.joinable()) _thread.join();
        if (_failure) std::rethrow_exception(_failure);
    }

private:
    std::exception_ptr _failure;
    std::atomic<bool> _finished{false};
    std::thread _thread;  // last: starts once everything else is there
};

// Runs produce(item, stopping) for each item of [0, count) on up to `threads` threads, the calling one
// among them, each taking the next item that none has taken yet, and consume(item) on the calling
// thread in order, as soon as the item is produced; the calling thread produces items itself while
// the next one in order is not ready. At most `ahead` items are produced beyond the one consumed
// last (ahead >= 1), so item k may reuse what item k - ahead used once that was consumed.
//
// consume returns false to take no more items: `stopping` is then set, so that a long produce may end
// early, and items under way are waited for but not consumed. A failure of produce(k) is thrown when
// item k's turn to be consumed comes; a failure of consume is thrown as it is. Either way, every
// thread has ended before this returns or throws.
template <typename Produce, typename Consume>
void forEachInOrder(std::size_t count, std::size_t threads, std::size_t ahead, Produce&& produce, Consume&& consume) {
    ahead = std::max<std::size_t>(ahead, 1);
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> stopping{false};
    std::size_t claimed = 0;   // items given to a thread to produce
    std::size_t consumed = 0;  // items handed to consume
    // Per item in flight, by item % ahead: the item produced there, and its failure.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const std::size_t slots = std::min(ahead, std::max<std::size_t>(count, 1));
    std::vector<std::size_t> produced(slots, kNone);
    std::vector<std::exception_ptr> failures(slots);
    auto claimable = [&] { return claimed < count && claimed < consumed + ahead; };
    // Produces item `k` with the lock released, and publishes it.
    auto produceOne = [&](std::unique_lock<std::mutex>& lock, std::size_t k) {
        lock.unlock();
        std::exception_ptr failure;
        try {
            produce(k, static_cast<const std::atomic<bool>&>(stopping));
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        produced[k % slots] = k;
        failures[k % slots] = std::move(failure);
        changed.notify_all();
    };
    std::vector<std::thread> helpers;
    auto stop = [&] {
        {
            std::lock_guard lock(mutex);
            stopping.store(true, std::memory_order_relaxed);
        }
        changed.notify_all();
        for (std::thread& helper : helpers) helper.join();
    };
    // Taken before the helpers start and given back after stop() has joined them.
    const SpareThreads spare(std::min(threads, count) > 1 ? std::min(threads, count) - 1 : 0);
    try {
        helpers.reserve(spare.count());
        for (std::size_t i = 0; i < spare.count(); ++i) {
            helpers.push_back(startThread([&] {
                std::unique_lock lock(mutex);
                for (;;) {
                    changed.wait(lock, [&] {
                        return stopping.load(std::memory_order_relaxed) || claimed == count || claimable();
                    });
                    if (stopping.load(std::memory_order_relaxed) || claimed == count) return;
                    produceOne(lock, claimed++);
                }
            }));
        }
        std::unique_lock lock(mutex);
        while (consumed < count) {
            const std::size_t slot = consumed % slots;
            if (produced[slot] == consumed) {
                std::exception_ptr failure = std::move(failures[slot]);
                lock.unlock();
                if (failure) std::rethrow_exception(failure);
                const bool more = consume(consumed);
                lock.lock();
                produced[slot] = kNone;
                ++consumed;
                changed.notify_all();
                if (!more) break;
            } else if (claimable()) {
                produceOne(lock, claimed++);
            } else {
                changed.wait(lock);
            }
        }
    } catch (...) {
        stop();
        throw;
    }
    stop();
}

}  // namespace kelvo
