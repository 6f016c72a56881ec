#pragma once

#include "kelvo/error.h"

namespace kelvo {

// An archive that is no workbook this library reads: the fixed message "Spreadsheet format
// unsupported", which callers compare verbatim, so it is passed on without the file's path before it.
class UnsupportedFormatError : public Error {
public:
    UnsupportedFormatError();

    static constexpr const char* kMessage = "Spreadsheet format unsupported";
};

}  // namespace kelvo
