#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace kelvo {

// A workbook file that could not be read: "<file>: <reason>". The reason is the reader's own
// message, which names the part, element or cell and the offending text where it knows them. The
// reader's exception is nested inside (std::rethrow_if_nested) for callers that want it as thrown.
class ReadError : public std::runtime_error {
public:
    ReadError(const std::string& file, const std::string& reason);

    std::string file() const { return std::string(what(), _fileLength); }
    std::string reason() const { return std::string(what() + _fileLength + 2); }

private:
    std::size_t _fileLength;  // the parts live in what(), so copying never throws
};

// An archive that is no workbook this library reads: the fixed message "Spreadsheet format
// unsupported", which callers compare verbatim, so it is passed on as it is rather than as a ReadError.
class UnsupportedFormatError : public std::runtime_error {
public:
    UnsupportedFormatError();

    static constexpr const char* kMessage = "Spreadsheet format unsupported";
};

}  // namespace kelvo
