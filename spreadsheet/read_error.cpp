/*
 * Both constructors build the whole message up front; ReadError keeps just the file's length, to
 * split it later.
 */
#include "spreadsheet/read_error.h"

namespace kelvo {

ReadError::ReadError(const std::string& file, const std::string& reason)
    : std::runtime_error(file + ": " + reason), _fileLength(file.size()) {}

UnsupportedFormatError::UnsupportedFormatError() : std::runtime_error(kMessage) {}

}  // namespace kelvo
