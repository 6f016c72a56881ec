#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/parallel.h"

namespace kelvo {

// The UTF-8 text of a byte source of known size (such as a big ZIP entry), read into one block of
// memory on a thread of its own while the reader already works on the part that is ready. Views
// into the block stay valid as it fills, so a scanner can hand out views as it does for a text held
// whole.
//
// The bytes are checked as they arrive, as decodeUtf8 checks them: the ready part is always
// well-formed UTF-8 and never ends inside a character. A byte-order mark at the start is left out of
// text(). When the source fails or the bytes are malformed, the text never becomes whole, and take()
// throws what decodeUtf8 of the source's whole output would have thrown: a failure of the source first
// (the source is read to its end before malformed UTF-8 is reported).
//
// The source is only called from that thread until the text is whole or failed, or until this
// object is destroyed (which stops the reading and waits for the call under way); whatever the source
// uses must not be touched meanwhile.
class ArrivingText {
public:
    // Fills up to `size` bytes of `buffer` and gives their number; 0 only at the end.
    using Source = std::function<std::size_t(char* buffer, std::size_t size)>;

    // `what` names the text in errors. `sliceBytes` is how much is read between hand-overs.
    ArrivingText(std::size_t size, Source source, std::string what, std::size_t sliceBytes = std::size_t{1} << 20);
    ~ArrivingText();
    ArrivingText(const ArrivingText&) = delete;
    ArrivingText& operator=(const ArrivingText&) = delete;

    // What is returned by wait() when the text will never be whole.
    static constexpr std::size_t kFailed = static_cast<std::size_t>(-1);

    // The start of the text (after a byte-order mark); its first ready() bytes may be read.
    const char* text() const noexcept { return _data.get() + _skipped; }

    // Waits until more than `known` bytes of text() are ready and gives their number, or gives `known`
    // itself once the text is whole and no more will come, or kFailed once it never will be whole.
    // Safe to call on several threads at once.
    std::size_t wait(std::size_t known);

    // Waits for the end and gives the whole text, as decodeUtf8 would; throws as described above.
    std::string take();

private:
    void _produce(Handoff<std::size_t>& ready);
    void _check(std::size_t end, bool last, Handoff<std::size_t>& ready);
    // Takes the next count handed over, or the end.
    void _receive();

    std::unique_ptr<char[]> _data;
    std::size_t _size;
    Source _source;
    std::string _what;
    std::size_t _sliceBytes;
    // Touched by the producing thread only.
    std::size_t _checked = 0;  // bytes known to be well-formed
    bool _startKnown = false;  // whether _skipped is set
    std::exception_ptr _malformed;
    // Set by the producing thread once, before the first count is handed over.
    std::size_t _skipped = 0;

    // Touched by the readers only, under the mutex: wait() may be called on several threads at once.
    std::mutex _readerMutex;
    std::size_t _ready = 0;  // of text(), handed over
    bool _ended = false;
    bool _whole = false;
    std::exception_ptr _failure;
    // The counts of ready bytes as they grow; the producer's failure after them.
    BackgroundProducer<std::size_t> _producer;  // last: starts once everything else is there
};

}  // namespace kelvo
