#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvo {

// What went wrong, for callers that act on the kind of failure rather than on its words.
enum class ErrorCode : std::uint8_t {
    unreadable,         // the file cannot be opened or read
    unsupportedFormat,  // not a format this library reads, by its name or by its content
    damaged,            // the container or the markup is broken
    encrypted,          // protected with a password
    invalidContent,     // a row or a cell breaks a rule of its format
    limitExceeded,      // a bound of the library (cells, text, sizes) would be passed
    writeFailed,        // an export cannot be written
    invalidArgument,    // the caller asked for something that cannot be done (a sheet name unfit for a file name)
    outOfMemory,        // the machine ran out of memory
};

// "unreadable", "unsupportedFormat", ...
std::string_view toString(ErrorCode code) noexcept;

// Every failure the library reports. what() is the message for people; code(), path() and place()
// are for programs. A reader's own exception is kept nested inside (std::rethrow_if_nested).
class Error : public std::runtime_error {
public:
    Error(ErrorCode code, const std::string& message, std::string path = {}, std::string place = {});

    ErrorCode code() const noexcept { return _code; }
    // The file the failure is about; empty when none is known (bytes read from memory without a name).
    std::string_view path() const noexcept { return _path; }
    // Where in the file: a part, a cell or a line, as the reader knows it; empty when not known.
    std::string_view place() const noexcept { return _place; }

private:
    ErrorCode _code;
    std::string _path;
    std::string _place;
};

}  // namespace kelvo
