#include "spreadsheet/decoder/unsupported_format_error.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "spreadsheet/decoder/xls/container.h"

namespace kelvo {
namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// Text in any single-byte or multi-byte encoding holds no control bytes but the usual white space (and
// the end-of-file mark of old DOS files).
bool looksLikeText(std::string_view sample) {
    return std::none_of(sample.begin(), sample.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f' && byte != 0x1A &&
               byte != 0x1B;
    });
}

}  // namespace

UnsupportedFormatError::UnsupportedFormatError() : Error(ErrorCode::unsupportedFormat, kMessage) {}

ContentMismatchError::ContentMismatchError(std::string description)
    : Error(ErrorCode::unsupportedFormat, description), _description(std::move(description)) {}

ContentKind contentKindOf(std::string_view bytes) {
    if (bytes.empty()) return ContentKind::empty;
    if (isCompoundDocument(bytes)) return ContentKind::compoundDocument;
    if (bytes.starts_with("PK\x03\x04") || bytes.starts_with("PK\x05\x06")) return ContentKind::zipArchive;
    if (bytes.starts_with("%PDF-")) return ContentKind::pdf;
    // UTF-16 and UTF-32 text begins with its byte-order mark, and holds NUL bytes.
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF") ||
        bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4)))
        return ContentKind::text;
    std::string_view sample = bytes.substr(0, 4096);
    if (sample.starts_with("\xEF\xBB\xBF")) sample.remove_prefix(3);
    const std::string_view start = sample.substr(std::min(sample.find_first_not_of(" \t\r\n"), sample.size()));
    if (startsWithIgnoringCase(start, "<!doctype html") || startsWithIgnoringCase(start, "<html"))
        return ContentKind::html;
    if (start.starts_with("<?xml")) return ContentKind::xml;
    return looksLikeText(sample) ? ContentKind::text : ContentKind::unknown;
}

std::string describeContent(ContentKind kind) {
    switch (kind) {
        case ContentKind::empty:
            return "it is empty";
        case ContentKind::zipArchive:
            return "it is a ZIP archive";
        case ContentKind::compoundDocument:
            return "it is a legacy .xls workbook";
        case ContentKind::pdf:
            return "it is a PDF document";
        case ContentKind::html:
            return "it is an HTML page";
        case ContentKind::xml:
            return "it is an XML document";
        case ContentKind::text:
            return "it is text";
        case ContentKind::unknown:
            break;
    }
    return "it is of no kind that is read";
}

}  // namespace kelvo
