#pragma once

#include <exception>
#include <new>
#include <string>

#include "kelvo/error.h"

namespace kelvo {

// The code of a failure: an Error's own; for the standard exceptions by their type (out of memory, a
// size beyond a container's limit); anything else is a damaged file. The readers throw Error where
// the code is another, and a plain std::runtime_error for broken markup and containers.
// `otherwise` names what a plain exception means where it is caught (a broken value inside a cell,
// say).
ErrorCode codeOf(const std::exception& error, ErrorCode otherwise = ErrorCode::damaged) noexcept;

// Throws the failure again as an Error whose message has `context` before it ("<context>: <what>"),
// keeping its code and place.
[[noreturn]] void failWithin(const std::exception& error, const std::string& context,
                             ErrorCode otherwise = ErrorCode::damaged);

// Runs `read`; running out of memory there fails as Error outOfMemory whose place is `what` ("sheet
// 'Data' (xl/worksheets/sheet1.xml)"), so that the message can say what was being read. A failure
// with a place of its own passes unchanged.
template <typename Read>
auto whileReading(const std::string& what, Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::bad_alloc&) {
        throw Error(ErrorCode::outOfMemory, "not enough memory", {}, what);
    }
}

}  // namespace kelvo
