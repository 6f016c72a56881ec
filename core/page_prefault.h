#pragma once

#include <atomic>
#include <cstddef>

namespace kelvo {

// Maps the memory pages of [begin, begin + size) ahead of their first write, working from the end
// back, until `stop` is set. The first write to fresh memory makes the system clear the page then,
// which for a buffer of hundreds of megabytes takes about as long as filling it: a thread that would
// otherwise wait can take half of that work off the thread that fills the buffer from the front.
// Changes no byte; where the system cannot do it, does nothing.
void prefaultBackwards(void* begin, std::size_t size, const std::atomic<bool>& stop) noexcept;

// Asks the system to back [buffer, buffer + size) with transparent huge pages when it is large
// enough to gain from them (8 MB or more). Fresh large buffers are mapped lazily, and faulting them
// in page by page costs about as much as filling them; huge pages cut that several-fold where the
// system leaves their use to the program. Advisory only: failure changes nothing.
void adviseHugePages(void* buffer, std::size_t size) noexcept;

}  // namespace kelvo
