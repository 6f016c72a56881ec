#include "core/arriving_text.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "core/utf8.h"

namespace kelvo {

namespace {

// The length of a byte-order mark: whether the text starts with one is known once this much is there.
constexpr std::size_t kMarkBytes = 3;

// How many bytes at the end of `bytes` begin a character that may continue after them: they are
// checked once the rest has arrived.
std::size_t openTail(std::string_view bytes) noexcept {
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, bytes.size()); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

}  // namespace

ArrivingText::ArrivingText(std::size_t size, Source source, std::string what, std::size_t sliceBytes)
    : _data(std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(size, 1))),
      _size(size),
      _source(std::move(source)),
      _what(std::move(what)),
      _sliceBytes(std::max<std::size_t>(sliceBytes, 1)),
      _producer(static_cast<std::size_t>(-1), [this](Handoff<std::size_t>& ready) { _produce(ready); }) {}

ArrivingText::~ArrivingText() = default;

void ArrivingText::_produce(Handoff<std::size_t>& ready) {
    std::size_t produced = 0;
    for (;;) {
        if (ready.closed()) return;
        const std::size_t want = std::min(_sliceBytes, _size - produced);
        const std::size_t got = want == 0 ? 0 : _source(_data.get() + produced, want);
        if (got == 0) break;
        produced += got;
        _check(produced, false, ready);
    }
    if (produced != _size) {
        throw std::runtime_error(_what + ": ends after " + std::to_string(produced) + " of " + std::to_string(_size) +
                                 " bytes");
    }
    _check(produced, true, ready);
    if (_malformed) std::rethrow_exception(_malformed);
}

// Checks the bytes that arrived up to `end`, and hands over the count of those that are well-formed.
void ArrivingText::_check(std::size_t end, bool last, Handoff<std::size_t>& ready) {
    if (_malformed) return;  // nothing more is handed over; the source is still read to its end
    const std::string_view arrived(_data.get(), end);
    const std::size_t until = last ? end : end - openTail(arrived.substr(_checked));
    try {
        checkUtf8(arrived.substr(_checked, until - _checked), _what, _checked);
    } catch (const std::runtime_error&) {
        _malformed = std::current_exception();
        return;
    }
    _checked = until;
    if (!_startKnown) {
        if (_checked < kMarkBytes && !last) return;  // a byte-order mark may still be arriving
        _startKnown = true;
        _skipped = arrived.size() - dropByteOrderMark(arrived).size();
    }
    ready.push(_checked - _skipped);
}

void ArrivingText::_receive() {
    try {
        if (std::optional<std::size_t> ready = _producer.handoff().pop()) {
            _ready = *ready;
        } else {
            _ended = true;
            _whole = true;
        }
    } catch (...) {
        _ended = true;
        _failure = std::current_exception();
    }
}

std::size_t ArrivingText::wait(std::size_t known) {
    std::lock_guard lock(_readerMutex);  // copies of a scanner read on several threads
    while (_ready <= known && !_ended) _receive();
    if (_ready > known) return _ready;
    return _whole ? _ready : kFailed;
}

std::string ArrivingText::take() {
    std::lock_guard lock(_readerMutex);
    while (!_ended) _receive();
    if (_failure) std::rethrow_exception(_failure);
    return std::string(text(), _ready);
}

}  // namespace kelvo
