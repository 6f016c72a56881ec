#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/file.h"

namespace kelvo {

// Splits at CR LF, LF or a lone CR. Terminators are dropped, a final terminator adds no
// empty last line, and empty text gives no lines.
std::vector<std::string> splitLines(std::string_view text);

// The same lines as views into the text.
std::vector<std::string_view> splitLineViews(std::string_view text);

// The whole file, strictly decoded as UTF-8 (a leading byte-order mark dropped) and split
// with splitLines. Malformed UTF-8 fails naming the file's path and the byte offset.
std::vector<std::string> readLines(const File& file);

}  // namespace kelvo
