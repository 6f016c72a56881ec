/*
 * Slices of 256 KB circulate between two threads. The producer fills one from the source and
 * pushes it to the hand-off; read() copies bytes out of it and sends the emptied slice back
 * through _spare to be filled again. The current slice, its offset and the end flag are touched by
 * the reader's side alone, so they need no lock.
 */
#include "core/read_ahead_source.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kelvo {

namespace {

constexpr std::size_t kSliceBytes = std::size_t{256} << 10;
constexpr std::size_t kSlicesAhead = 4;

}  // namespace

ReadAheadSource::ReadAheadSource(Source source) : _source(std::move(source)) {
    if (_thread.count() == 1) _producer.emplace(kSlicesAhead, [this](Handoff<Slice>& ready) { _produce(ready); });
}

void ReadAheadSource::_produce(Handoff<Slice>& ready) {
    for (;;) {
        // Slices the reader is done with are filled again: fresh ones would be faulted in anew.
        Slice slice = _spare.tryPop().value_or(Slice{});
        if (!slice.bytes) slice.bytes = std::make_unique_for_overwrite<char[]>(kSliceBytes);
        slice.size = 0;
        // Whole slices keep the hand-overs few. A failure ends the hand-off after the bytes before it.
        auto handOver = [&] {
            // A refused push needs no check here: the closed() test at the end of the round ends
            // the loop.
            if (slice.size > 0) ready.push(std::move(slice));
        };
        try {
            while (slice.size < kSliceBytes) {
                const std::size_t got = _source(slice.bytes.get() + slice.size, kSliceBytes - slice.size);
                if (got == 0) break;
                slice.size += got;
            }
        } catch (...) {
            handOver();
            throw;
        }
        // The source gives 0 only at its end, so a short slice is the last one. When the total is
        // an exact multiple of 256 KB, one more round reads nothing and hands nothing over.
        const bool last = slice.size < kSliceBytes;
        handOver();
        if (last || ready.closed()) return;
    }
}

std::size_t ReadAheadSource::read(char* buffer, std::size_t size) {
    if (!_producer) return _source(buffer, size);
    if (_offset == _current.size) {
        if (_ended) return 0;
        if (_current.bytes) _spare.push(std::move(_current));
        // Moving a slice leaves its size behind, so it is reset here. Doing so before pop()
        // matters when that throws: size and offset are both 0, and the next read() meets the same
        // failure again.
        _current = {};
        _offset = 0;
        std::optional<Slice> next = _producer->handoff().pop();
        if (!next) {
            _ended = true;
            return 0;
        }
        _current = std::move(*next);
    }
    // A read stays within one slice, so it may give fewer bytes than asked for before the end.
    const std::size_t n = std::min(size, _current.size - _offset);
    std::memcpy(buffer, _current.bytes.get() + _offset, n);
    _offset += n;
    return n;
}

}  // namespace kelvo
