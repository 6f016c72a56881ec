#include "core/text_lines.h"

#include "core/file_system.h"
#include "core/utf8.h"

#include <cstdint>
#include <cstring>

namespace kelvo {

namespace {

// First CR or LF in [p, end), or end. Looks at eight bytes at a time.
const char* findLineBreak(const char* p, const char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t lf = word ^ (kOnes * '\n');
        const std::uint64_t cr = word ^ (kOnes * '\r');
        // Non-zero when some byte of lf or cr is zero (exact for the first such byte).
        if ((((lf - kOnes) & ~lf) | ((cr - kOnes) & ~cr)) & kHighBits) break;
        p += 8;
    }
    while (p < end && *p != '\n' && *p != '\r') ++p;
    return p;
}

}  // namespace

std::vector<std::string_view> splitLineViews(std::string_view text) {
    std::vector<std::string_view> lines;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* const lineEnd = findLineBreak(p, end);
        lines.emplace_back(p, static_cast<std::size_t>(lineEnd - p));
        if (lineEnd == end) break;
        p = lineEnd + 1;
        if (*lineEnd == '\r' && p < end && *p == '\n') ++p;
    }
    return lines;
}

std::vector<std::string> splitLines(std::string_view text) {
    const std::vector<std::string_view> views = splitLineViews(text);
    return {views.begin(), views.end()};
}

std::vector<std::string> readLines(const File& file) {
    return splitLines(decodeUtf8(readBytes(file), file.path()));
}

}  // namespace kelvo
