/*
 * Sorts a caught exception into an error code and rethrows it with context added in front of its
 * message.
 */
#include "core/failure.h"

#include <new>
#include <stdexcept>

namespace kelvo {

ErrorCode codeOf(const std::exception& error, ErrorCode otherwise) noexcept {
    // Error is tested first so that its own code wins over the type tests and over otherwise.
    if (const auto* typed = dynamic_cast<const Error*>(&error)) return typed->code();
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return ErrorCode::outOfMemory;
    if (dynamic_cast<const std::length_error*>(&error) != nullptr) return ErrorCode::limitExceeded;
    return otherwise;
}

void failWithin(const std::exception& error, const std::string& context, ErrorCode otherwise) {
    const auto* typed = dynamic_cast<const Error*>(&error);
    throw Error(codeOf(error, otherwise), context + ": " + error.what(), {},
                typed != nullptr ? std::string(typed->place()) : std::string());
}

}  // namespace kelvo
