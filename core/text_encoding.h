#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvo {

// The encoding that a UTF-16 or UTF-32 byte-order mark at the start of the bytes names ("UTF-16LE",
// "UTF-32BE", ...), with the mark's length; nothing for other bytes. FF FE 00 00 is taken for UTF-32:
// as UTF-16 it would begin the text with a NUL.
struct ByteOrderMark {
    const char* encoding;
    std::size_t length;
};
std::optional<ByteOrderMark> unicodeByteOrderMark(std::string_view bytes) noexcept;

// Whether ICU has a converter of this name (any of its names and aliases, in any case).
bool isKnownEncoding(const std::string& name);

// Bytes that the named encoding does not map: where they begin, and on which line of the text.
class TextDecodingError : public std::runtime_error {
public:
    TextDecodingError(const std::string& message, std::size_t offset, std::size_t line)
        : std::runtime_error(message), _offset(offset), _line(line) {}

    std::size_t offset() const noexcept { return _offset; }
    // Counted from 1, by the line ends of the text decoded before the bytes.
    std::size_t line() const noexcept { return _line; }

private:
    std::size_t _offset;
    std::size_t _line;
};

// The bytes, in the encoding of the given name (an ICU converter name), as UTF-8. Throws
// std::invalid_argument for a name ICU does not know, and TextDecodingError "bytes that are no
// <name> text at byte offset N" where the bytes do not decode.
std::string convertToUtf8(std::string_view bytes, const std::string& encoding);

}  // namespace kelvo
