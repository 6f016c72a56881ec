#include "core/cell_text.h"

#include "core/byte_scan.h"
#include "core/unicode.h"

namespace kelvo {
namespace {

using byte_scan::NativeBlock;

constexpr std::string_view kSoftHyphen = "\xC2\xAD";

using byte_scan::NativeBlock;

// Whether the block holds a line feed, a tab or two spaces side by side; `spaces` gets its spaces.
bool blockHasSpecialCharacters(NativeBlock::Bytes bytes, NativeBlock::Mask& spaces) noexcept {
    spaces = NativeBlock::equal(bytes, NativeBlock::splat(' '));
    const NativeBlock::Mask breaks =
        NativeBlock::equal(bytes, NativeBlock::splat('\n')) | NativeBlock::equal(bytes, NativeBlock::splat('\t'));
    return (breaks | (spaces & (spaces >> NativeBlock::kMarkBits))) != 0;
}

// Whether the text holds a line feed, a tab or two spaces in a row; a block at a time, and without a
// byte loop for the short texts that most cells hold.
bool hasSpecialCharacters(std::string_view s) noexcept {
    const char* p = s.data();
    const std::size_t n = s.size();
    NativeBlock::Mask spaces = 0;
    if (n <= NativeBlock::kSize) {
        const NativeBlock::Bytes bytes =
            n == NativeBlock::kSize ? NativeBlock::load(p) : NativeBlock::loadPartial(p, n);
        return blockHasSpecialCharacters(bytes, spaces);
    }
    bool spaceBefore = false;
    std::size_t at = 0;
    for (; at + NativeBlock::kSize <= n; at += NativeBlock::kSize) {
        if (blockHasSpecialCharacters(NativeBlock::load(p + at), spaces) ||
            (spaceBefore && (spaces & NativeBlock::kFirstByte) != 0))
            return true;
        spaceBefore = (spaces & NativeBlock::kLastByte) != 0;
    }
    if (at == n) return false;
    // The last block, overlapping some bytes already seen; every pair of neighbours not yet seen lies
    // within it.
    return blockHasSpecialCharacters(NativeBlock::load(p + n - NativeBlock::kSize), spaces);
}

// Whether trimming or the soft-hyphen rule would change the text. Kept out of line: the quick test
// below stays small enough to need few registers.
[[gnu::noinline]] bool trimmedOrHyphenated(std::string_view s) noexcept {
    return whiteSpaceAt(s, 0) != 0 || whiteSpaceBefore(s, s.size()) != 0 || s.starts_with(kSoftHyphen);
}

// Most cells need no change; finding that out must not allocate. Plain ASCII at both ends (no blank,
// no soft hyphen) leaves only the scan for line feeds, tabs and double spaces.
bool needsConversion(std::string_view s) noexcept {
    if (s.empty()) return false;
    const auto first = static_cast<unsigned char>(s.front());
    const auto last = static_cast<unsigned char>(s.back());
    if ((first <= 0x20 || first >= 0x80 || last <= 0x20 || last >= 0x80) && trimmedOrHyphenated(s)) return true;
    return hasSpecialCharacters(s);
}

[[gnu::noinline]] void cleanCellSlowly(std::string& cell) { cell = cleanedCell(cell); }

}  // namespace

bool needsCleaning(std::string_view cell) noexcept { return needsConversion(cell); }

// Fields that are plain printable ASCII without a quote need cleaning only for two spaces side by side or
// a space at one of their ends: next to a separator or at an end of the line. Lines of other bytes
// answer false and have each field checked on its own.
bool fieldsNeedNoCleaning(std::string_view line, char separator, char quote) noexcept {
    if (line.empty()) return true;
    if (line.front() == ' ' || line.back() == ' ') return false;
    // A block at a time, each test a mask of its bytes.
    const NativeBlock::Bytes separators = NativeBlock::splat(separator);
    const NativeBlock::Bytes quotes = NativeBlock::splat(quote);
    const NativeBlock::Bytes spaceBytes = NativeBlock::splat(' ');
    const char* p = line.data();
    const std::size_t n = line.size();
    bool spaceBefore = false;  // the last byte of the previous block
    bool neighbourBefore = false;
    for (std::size_t at = 0; at < n; at += NativeBlock::kSize) {
        NativeBlock::Bytes bytes;
        NativeBlock::Mask valid = NativeBlock::kAll;  // the bytes that belong to the line
        if (n - at >= NativeBlock::kSize) {
            bytes = NativeBlock::load(p + at);
        } else {
            bytes = NativeBlock::loadPartial(p + at, n - at);
            valid = NativeBlock::firstBytes(n - at);
        }
        const NativeBlock::Mask isSeparator = NativeBlock::equal(bytes, separators) & valid;
        const NativeBlock::Mask spaces = NativeBlock::equal(bytes, spaceBytes) & valid;
        const NativeBlock::Mask controlOrNonAscii = NativeBlock::belowOrNonAscii(bytes, ' ');
        const NativeBlock::Mask bad = ((controlOrNonAscii & ~isSeparator) | NativeBlock::equal(bytes, quotes)) & valid;
        // A space with a space or a separator on either side.
        const NativeBlock::Mask neighbours = spaces | isSeparator;
        const NativeBlock::Mask nextToNeighbour = (neighbours >> NativeBlock::kMarkBits) |
                                                  (neighbours << NativeBlock::kMarkBits) |
                                                  (neighbourBefore ? NativeBlock::kFirstByte : 0);
        if (bad != 0 || (spaces & nextToNeighbour) != 0 || (spaceBefore && (neighbours & NativeBlock::kFirstByte) != 0))
            return false;
        spaceBefore = (spaces & NativeBlock::kLastByte) != 0;
        neighbourBefore = (neighbours & NativeBlock::kLastByte) != 0;
    }
    return true;
}

void cleanCell(std::string& cell) {
    if (needsConversion(cell)) [[unlikely]]
        cleanCellSlowly(cell);
}

std::string cleanedCell(std::string_view text) {
    std::string replaced;
    replaced.reserve(text.size());
    for (char c : text) {
        if (c == '\n')
            replaced += "&hrt";
        else if (c == '\t')
            replaced += "&tab;";
        else
            replaced += c;
    }
    const std::string_view view = trimWhiteSpace(replaced);
    std::string result;
    result.reserve(view.size());
    for (char c : view) {
        if (c == ' ' && !result.empty() && result.back() == ' ') continue;
        result += c;
    }
    if (std::string_view(result).starts_with(kSoftHyphen)) result.erase(0, kSoftHyphen.size());
    return result;
}

}  // namespace kelvo
