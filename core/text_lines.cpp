#include "core/text_lines.h"

#include <algorithm>

#include "core/byte_scan.h"
#include "core/file_system.h"
#include "core/utf8.h"

namespace kelvo {

std::string_view takeLine(std::string_view& rest) {
    const char* const begin = rest.data();
    const char* const end = begin + rest.size();
    const char* const lineEnd = byte_scan::findEither(begin, end, '\n', '\r');
    const std::string_view line(begin, static_cast<std::size_t>(lineEnd - begin));
    const char* next = lineEnd;
    if (next < end) {
        ++next;
        if (*lineEnd == '\r' && next < end && *next == '\n') ++next;
    }
    rest = std::string_view(next, static_cast<std::size_t>(end - next));
    return line;
}

std::vector<std::string_view> splitLineViews(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) lines.push_back(takeLine(text));
    return lines;
}

bool isLineStart(std::string_view text, std::size_t offset) {
    if (offset == 0 || offset >= text.size()) return false;
    const char before = text[offset - 1];
    return before == '\n' || (before == '\r' && text[offset] != '\n');
}

std::size_t lineStartFrom(std::string_view text, std::size_t offset) {
    offset = std::max<std::size_t>(offset, 1);
    if (offset >= text.size()) return text.size();
    if (isLineStart(text, offset)) return offset;
    // The byte before `offset` ends no line here, so the next line break found ends the line that
    // holds `offset` (a LF right at `offset` may be the second half of a CR LF: the same holds).
    std::string_view rest = text.substr(offset);
    (void)takeLine(rest);
    return text.size() - rest.size();
}

std::vector<std::string> splitLines(std::string_view text) {
    const std::vector<std::string_view> views = splitLineViews(text);
    return {views.begin(), views.end()};
}

std::vector<std::string> readLines(const File& file) { return splitLines(decodeUtf8(readBytes(file), file.path())); }

std::size_t lineAt(std::string_view text, std::size_t offset) noexcept {
    const std::string_view before = text.substr(0, std::min(offset, text.size()));
    std::size_t line = 1;
    for (std::size_t i = 0; i < before.size(); ++i) {
        // A CR LF is one line end, counted at its LF.
        if (before[i] == '\n' || (before[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++line;
    }
    return line;
}

}  // namespace kelvo
