#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "core/parallel.h"

namespace kelvo {

// Runs a byte source (such as the inflation of a ZIP entry) on a thread of its own, a few slices
// ahead of the reader, so that producing the bytes and reading them overlap on two cores. When the
// thread cap in force grants no thread, read() calls the source itself.
//
// The source is only called from that thread until it has given its last byte or failed, or until
// this object is destroyed (which waits for the call under way); whatever the source uses must
// not be touched meanwhile. A failure of the source is thrown from read() in the reader's thread.
class ReadAheadSource {
public:
    // Fills up to `size` bytes of `buffer` and gives their number; 0 only at the end.
    using Source = std::function<std::size_t(char* buffer, std::size_t size)>;

    explicit ReadAheadSource(Source source);
    ReadAheadSource(const ReadAheadSource&) = delete;
    ReadAheadSource& operator=(const ReadAheadSource&) = delete;

    // As Source: up to `size` bytes of what the source gave, in order; 0 at the end.
    std::size_t read(char* buffer, std::size_t size);

private:
    struct Slice {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
    };

    void _produce(Handoff<Slice>& ready);

    Source _source;
    Handoff<Slice> _spare;  // read, handed back for reuse
    Slice _current;
    std::size_t _offset = 0;
    bool _ended = false;
    SpareThreads _thread{1};                             // the producer's, given back once it has ended
    std::optional<BackgroundProducer<Slice>> _producer;  // last: starts once everything else is there
};

}  // namespace kelvo
