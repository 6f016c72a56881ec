#pragma once

#include <string>

#include "kelvo/file.h"

namespace kelvo {

// "\\" when the path holds a backslash and the platform separator is not one; otherwise "/" when the
// path holds a slash and the platform separator is not one; otherwise the platform separator. So a
// path written with the other platform's separator is split at that separator.
std::string getPathSeparator(const File& file, char platformSeparator = kPlatformPathSeparator);

// The last piece of the path split at getPathSeparator; without the extension when asked.
std::string getName(const File& file, bool withExtension = true);

// The text after the last "." of the name; "" when the name holds no ".".
std::string getExtension(const File& file);

// directory + platform separator + the file's path, joined as they are.
File withParent(const File& file, const std::string& directory);

}  // namespace kelvo
