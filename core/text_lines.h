#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kelvo/file.h"

namespace kelvo {

// Splits at CR LF, LF or a lone CR. Terminators are dropped, a final terminator adds no
// empty last line, and empty text gives no lines.
std::vector<std::string> splitLines(std::string_view text);

// The same lines as views into the text.
std::vector<std::string_view> splitLineViews(std::string_view text);

// The first line of a non-empty `rest`, as splitLineViews gives it; `rest` loses the line and its
// terminator. For walking the lines of a large text without storing them all.
std::string_view takeLine(std::string_view& rest);

// Whether a line of `text` starts at `offset`: 0 < offset < text.size() and the byte before is a LF,
// or a CR not followed by LF.
bool isLineStart(std::string_view text, std::size_t offset);

// The first line start at or after `offset` (taken as 1 when smaller), or text.size() when none.
std::size_t lineStartFrom(std::string_view text, std::size_t offset);

// The line, counted from 1, that holds the byte at `offset` (or begins there): one more than the line
// ends (CR LF, LF, a lone CR) before it.
std::size_t lineAt(std::string_view text, std::size_t offset) noexcept;

// The whole file, strictly decoded as UTF-8 (a leading byte-order mark dropped) and split
// with splitLines. Malformed UTF-8 fails naming the file's path and the byte offset.
std::vector<std::string> readLines(const File& file);

}  // namespace kelvo
