#include "core/background_text.h"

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

BackgroundText::BackgroundText(std::size_t size, Source source, std::string what, std::size_t sliceBytes)
    : _data(std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(size, 1))),
      _size(size),
      _source(std::move(source)),
      _what(std::move(what)),
      _sliceBytes(std::max<std::size_t>(sliceBytes, 1)),
      _thread([this] { _produce(); }) {}

BackgroundText::~BackgroundText() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _thread.join();
}

void BackgroundText::_produce() {
    std::size_t produced = 0;
    std::exception_ptr failure;
    try {
        for (;;) {
            {
                std::lock_guard lock(_mutex);
                if (_stopping) return;
            }
            const std::size_t want = std::min(_sliceBytes, _size - produced);
            const std::size_t got = want == 0 ? 0 : _source(_data.get() + produced, want);
            if (got == 0) break;
            produced += got;
            _check(produced, false);
        }
        if (produced != _size) {
            throw std::runtime_error(_what + ": ends after " + std::to_string(produced) + " of " +
                                     std::to_string(_size) + " bytes");
        }
        _check(produced, true);
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(_mutex);
        _ended = true;
        _failure = failure ? failure : _malformed;
        _whole = !_failure;
    }
    _changed.notify_all();
}

// Checks the bytes that arrived up to `end`, and publishes those that are well-formed.
void BackgroundText::_check(std::size_t end, bool last) {
    if (_malformed) return;  // nothing more is published; the source is still read to its end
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
        std::lock_guard lock(_mutex);
        _skipped = arrived.size() - dropByteOrderMark(arrived).size();
    }
    {
        std::lock_guard lock(_mutex);
        _ready = _checked - _skipped;
    }
    _changed.notify_all();
}

std::size_t BackgroundText::wait(std::size_t known) {
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [&] { return _ready > known || _ended; });
    if (_ready > known) return _ready;
    return _whole ? _ready : kFailed;
}

std::string BackgroundText::take() {
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [&] { return _ended; });
    if (_failure) std::rethrow_exception(_failure);
    return std::string(text(), _ready);
}

}  // namespace kelvo
