#pragma once

#include <string>
#include <string_view>

#include "kelvo/error.h"

namespace kelvo {

// An archive that is no workbook this library reads: the fixed message "Spreadsheet format
// unsupported", which callers compare verbatim, so it is passed on without the file's path before it.
class UnsupportedFormatError : public Error {
public:
    UnsupportedFormatError();

    static constexpr const char* kMessage = "Spreadsheet format unsupported";
};

// Bytes that are not what the format they are read as begins with, and what they are instead: "it is
// empty", "it is text", "it is a legacy .xls workbook"... The reader knows neither the file nor the
// format asked for, so its caller writes the message ("<file> is not an XLSX workbook (it is text)").
class ContentMismatchError : public Error {
public:
    explicit ContentMismatchError(std::string description);

    const std::string& description() const noexcept { return _description; }

private:
    std::string _description;
};

// What the bytes are, judged by how they begin.
enum class ContentKind { empty, zipArchive, compoundDocument, pdf, html, xml, text, unknown };
ContentKind contentKindOf(std::string_view bytes);

// "it is empty", "it is a ZIP archive", "it is a legacy .xls workbook", "it is a PDF document", "it is
// an HTML page", "it is an XML document", "it is text", "it is of no kind that is read".
std::string describeContent(ContentKind kind);

}  // namespace kelvo
