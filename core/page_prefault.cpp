/*
 * Passes advice on large buffers to the kernel through madvise, rounded to whole 4096-byte pages.
 * Where the system headers lack a flag, the function that needs it compiles to an empty body.
 */
#include "core/page_prefault.h"

#include <sys/mman.h>

#include <cstdint>

namespace kelvo {

void prefaultBackwards([[maybe_unused]] void* begin, [[maybe_unused]] std::size_t size,
                       [[maybe_unused]] const std::atomic<bool>& stop) noexcept {
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t kPage = 4096;
    constexpr std::uintptr_t kStep = std::uintptr_t{4} << 20;
    // The start is rounded up and the end down, so bytes 5000 to 20000 become 8192 to 16384 and
    // pages shared with neighbouring memory are left out.
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + kPage - 1) & ~(kPage - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(begin) + size) & ~(kPage - 1);
    while (end > first && !stop.load(std::memory_order_relaxed)) {
        // Steps of at most 4 MB bound the time between two looks at `stop`; 10 MB goes as 4, 4 and
        // 2.
        const std::uintptr_t from = end - first > kStep ? end - kStep : first;
        if (madvise(reinterpret_cast<void*>(from), end - from, MADV_POPULATE_WRITE) != 0) return;
        end = from;
    }
#endif
}

void adviseHugePages([[maybe_unused]] void* buffer, [[maybe_unused]] std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kPage = 4096;
    constexpr std::size_t kWorthIt = std::size_t{8} << 20;
    if (size < kWorthIt) return;
    // The size check above also keeps `end` beyond `begin` after this rounding.
    const auto begin = (reinterpret_cast<std::uintptr_t>(buffer) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(buffer) + size) & ~(kPage - 1);
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace kelvo
