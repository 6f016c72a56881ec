#pragma once

#include <cstddef>
#include <optional>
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

// The offset of the first byte of the first malformed sequence, by the rules of checkUtf8; nothing when
// the bytes are well-formed.
std::optional<std::size_t> findMalformedUtf8(std::string_view bytes);

// Whether a check stops at a NUL byte, which XML text may not hold.
enum class Utf8Nul : bool { allowed, rejected };

// How far a piece of UTF-8 is well-formed.
struct Utf8Prefix {
    // The bytes before this offset are whole well-formed sequences (without NUL when rejected).
    std::size_t wellFormed;
    // Whether a malformed sequence or a rejected NUL begins at wellFormed. When not, and wellFormed is
    // below the size, a sequence cut short by the end begins there: well-formed as far as it goes, so
    // a reader of a stream checks it again once more bytes have come.
    bool malformed;
};

// The well-formed prefix of `bytes`, by the rules of checkUtf8.
Utf8Prefix checkUtf8Prefix(std::string_view bytes, Utf8Nul nul = Utf8Nul::allowed) noexcept;

// Strict decoding: checks the bytes and drops a byte-order mark at the very start.
std::string decodeUtf8(std::string bytes, std::string_view what);

}  // namespace kelvo
