#include "core/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/parallel.h"

namespace kelvo {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

[[noreturn]] void throwMalformed(std::string_view what, std::size_t offset) {
    std::string message(what);
    message += ": malformed UTF-8 at byte offset ";
    message += std::to_string(offset);
    throw std::runtime_error(message);
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed sequence starting at `p` (lead byte >= 0x80), or 0.
std::size_t sequenceLength(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = p[0];
    const std::size_t available = static_cast<std::size_t>(end - p);
    // The second byte's allowed range depends on the lead byte; this is what excludes
    // overlong forms, surrogates and code points above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (available < length) return 0;
    if (p[1] < low || p[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!isContinuation(p[i])) return 0;
    }
    return length;
}

}  // namespace

std::string_view dropByteOrderMark(std::string_view bytes) {
    if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        bytes.remove_prefix(kByteOrderMark.size());
    }
    return bytes;
}

namespace {

// The offset of the first malformed sequence in [begin, end), or end - begin.
std::size_t firstMalformed(const unsigned char* const begin, const unsigned char* const end) {
    const auto* p = begin;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    while (p < end) {
        // Text is mostly ASCII: skip eight plain bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if (word & kHighBits) break;
            p += 8;
        }
        while (p < end && *p < 0x80) ++p;
        if (p == end) break;
        const std::size_t length = sequenceLength(p, end);
        if (length == 0) break;
        p += length;
    }
    return static_cast<std::size_t>(p - begin);
}

}  // namespace

void checkUtf8(std::string_view bytes, std::string_view what, std::size_t offset) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    // Large texts are checked in parts on several threads. A part begins at a byte that continues
    // no sequence, so every sequence lies within one part and each part finds what a check of
    // the whole would find there; the first part with a fault has the first fault.
    constexpr std::size_t kMinimumPartBytes = 1 << 22;
    const std::size_t parts = partsFor(size, kMinimumPartBytes);
    std::vector<std::size_t> bounds{0};
    for (std::size_t part = 1; part < parts; ++part) {
        std::size_t at = std::max(bounds.back(), size / parts * part);
        while (at < size && isContinuation(begin[at])) ++at;
        bounds.push_back(at);
    }
    bounds.push_back(size);
    std::vector<std::size_t> faults(parts);
    forEachPart(parts, parts, [&](std::size_t, std::size_t first, std::size_t last) {
        for (std::size_t part = first; part < last; ++part) {
            faults[part] = bounds[part] + firstMalformed(begin + bounds[part], begin + bounds[part + 1]);
        }
    });
    for (std::size_t part = 0; part < parts; ++part) {
        if (faults[part] < bounds[part + 1]) throwMalformed(what, offset + faults[part]);
    }
}

std::string decodeUtf8(std::string bytes, std::string_view what) {
    checkUtf8(bytes, what);
    if (dropByteOrderMark(bytes).size() != bytes.size()) {
        bytes.erase(0, kByteOrderMark.size());
    }
    return bytes;
}

}  // namespace kelvo
