#pragma once

#include <string>
#include <string_view>

#include "core/file.h"

namespace kelvo {

// Reads the whole file as bytes. Throws std::runtime_error naming the path when it cannot be read.
std::string readBytes(const File& file);

// Writes the bytes to a temporary file beside the target and renames it over the target once the
// whole text is on disk, so a failed write never leaves a truncated file or destroys the old one.
void writeBytesAtomically(const File& file, std::string_view bytes);

}  // namespace kelvo
