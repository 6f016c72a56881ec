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

}  // namespace kelvo
