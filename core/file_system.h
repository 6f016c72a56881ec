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

// What a write does when the file is there already.
enum class IfExists {
    replace,  // the new text takes its place
    refuse,   // nothing is written; the error names the file
};

// Writes the bytes to a temporary file beside the target and renames it over the target once the
// whole text is on disk, so a failed write never leaves a truncated file or destroys the old one.
// A replaced file keeps its permission bits, and its owner and group where the process may set them
// (the set-user-ID and set-group-ID bits only with both). A symbolic link stays: the file it leads to
// is replaced, by a temporary file in that file's directory. A new file gets 0666 less the umask.
// An existing file that is not a regular one (a device, a pipe) is written into as it is.
void writeBytesAtomically(const File& file, std::string_view bytes, IfExists ifExists = IfExists::replace);

// As writeBytesAtomically, for a text that `produce` hands to the sink piece by piece, so that it is
// never held whole. When `produce` throws, the target is left as it was and the error passes on.
void writeAtomically(const File& file, const std::function<void(const ByteSink& sink)>& produce,
                     IfExists ifExists = IfExists::replace);

}  // namespace kelvo
