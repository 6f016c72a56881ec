#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo {

// The input without a leading byte-order mark (EF BB BF); unchanged when it has none.
std::string_view dropByteOrderMark(std::string_view bytes);

// Throws std::runtime_error "<what>: malformed UTF-8 at byte offset N" unless `bytes` is
// well-formed UTF-8: no overlong forms, no surrogates (U+D800..U+DFFF), nothing above
// U+10FFFF, no truncated sequence. N is the offset of the first byte of the bad sequence, plus
// `offset` (for bytes that are a piece of a longer text).
void checkUtf8(std::string_view bytes, std::string_view what, std::size_t offset = 0);

// Strict decoding: checks the bytes and drops a byte-order mark at the very start.
std::string decodeUtf8(std::string bytes, std::string_view what);

}  // namespace kelvo
