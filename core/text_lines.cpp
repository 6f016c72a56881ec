#include "core/text_lines.h"

#include "core/file_system.h"
#include "core/utf8.h"

namespace kelvo {

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\r') ++lineEnd;
        lines.emplace_back(p, lineEnd);
        if (lineEnd == end) break;
        p = lineEnd + 1;
        if (*lineEnd == '\r' && p < end && *p == '\n') ++p;
    }
    return lines;
}

std::vector<std::string> readLines(const File& file) {
    return splitLines(decodeUtf8(readBytes(file), file.path()));
}

}  // namespace kelvo
