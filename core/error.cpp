/*
 * Turns an error code into its text and builds the exception that carries a code, a path and a
 * place beside its message.
 */
#include "kelvo/error.h"

#include <utility>

namespace kelvo {

// The views point to string literals, so they outlive the call.
std::string_view toString(ErrorCode code) noexcept {
    switch (code) {
        case ErrorCode::unreadable:
            return "unreadable";
        case ErrorCode::unsupportedFormat:
            return "unsupportedFormat";
        case ErrorCode::damaged:
            return "damaged";
        case ErrorCode::encrypted:
            return "encrypted";
        case ErrorCode::invalidContent:
            return "invalidContent";
        case ErrorCode::limitExceeded:
            return "limitExceeded";
        case ErrorCode::writeFailed:
            return "writeFailed";
        case ErrorCode::invalidArgument:
            return "invalidArgument";
        case ErrorCode::outOfMemory:
            return "outOfMemory";
    }
    // Reached by a value that matches no case, such as a cast integer.
    return "unknown";
}

Error::Error(ErrorCode code, const std::string& message, std::string path, std::string place)
    : std::runtime_error(message), _code(code), _path(std::move(path)), _place(std::move(place)) {}

}  // namespace kelvo
