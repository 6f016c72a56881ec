/*
 * Runs a byte source on its own thread so that output is ready before it is asked for. The thread
 * queues filled slices under the mutex, and read() copies from the oldest and returns emptied
 * buffers for reuse. The current slice and offset are used outside the lock, so only one thread at
 * a time may call read().
 */
#include "core/background_source.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kelvo {

namespace {

constexpr std::size_t kSliceBytes = std::size_t{256} << 10;
// Bounds the memory too: a buffer is allocated with at most three slices queued and one being
// read, so no more than five exist.
constexpr std::size_t kSlicesAhead = 4;

}  // namespace

BackgroundSource::BackgroundSource(Source source) : _source(std::move(source)), _thread([this] { _produce(); }) {}

BackgroundSource::~BackgroundSource() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _changed.notify_all();
    // The flag is checked only between slices: this waits until the one under way is full or the
    // source ends or fails.
    _thread.join();
}

void BackgroundSource::_produce() {
    for (;;) {
        Slice slice;
        {
            std::unique_lock lock(_mutex);
            _changed.wait(lock, [&] { return _stopping || _ready.size() < kSlicesAhead; });
            if (_stopping) return;
            if (!_spare.empty()) {
                slice = std::move(_spare.back());
                _spare.pop_back();
            }
        }
        if (!slice.bytes) slice.bytes = std::make_unique_for_overwrite<char[]>(kSliceBytes);
        slice.size = 0;
        std::exception_ptr failure;
        try {
            // Whole slices keep the hand-overs few.
            while (slice.size < kSliceBytes) {
                const std::size_t got = _source(slice.bytes.get() + slice.size, kSliceBytes - slice.size);
                if (got == 0) break;
                slice.size += got;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // A source of exactly 512 KiB gives two full slices, then an empty third that ends it.
        const bool last = failure || slice.size < kSliceBytes;
        {
            std::lock_guard lock(_mutex);
            // Bytes that came before a failure are queued too; read() throws only after giving
            // them out.
            if (slice.size > 0) _ready.push_back(std::move(slice));
            _failure = failure;
            _ended = last;
        }
        _changed.notify_all();
        if (last) return;
    }
}

std::size_t BackgroundSource::read(char* buffer, std::size_t size) {
    if (_offset == _current.size) {
        std::unique_lock lock(_mutex);
        if (_current.bytes) _spare.push_back(std::move(_current));
        _current = {};
        _offset = 0;
        // The lock is still held, so the woken thread sees the queue after the pop below.
        _changed.notify_all();
        _changed.wait(lock, [&] { return !_ready.empty() || _ended; });
        if (_ready.empty()) {
            if (_failure) std::rethrow_exception(_failure);
            return 0;
        }
        _current = std::move(_ready.front());
        _ready.pop_front();
    }
    const std::size_t n = std::min(size, _current.size - _offset);
    std::memcpy(buffer, _current.bytes.get() + _offset, n);
    _offset += n;
    return n;
}

}  // namespace kelvo
