#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kelvo/file.h"

namespace kelvo {

// Reads the whole file as bytes. Throws std::runtime_error naming the path when it cannot be read.
std::string readBytes(const File& file);

// The bytes of a file in memory that was not cleared before it was filled.
struct FileBytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;

    std::string_view view() const noexcept { return {data.get(), size}; }
};

// The same bytes as readBytes, sooner for a large file: its ranges are read on several threads at
// once, which share the cost of the memory's first use, and the memory is not cleared first.
FileBytes readBytesInParts(const File& file);

// The atomic writes (writeAtomically, writeBytesAtomically) are public: kelvo/file.h.

}  // namespace kelvo
