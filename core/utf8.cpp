#include "core/utf8.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/byte_scan.h"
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

template <Utf8Nul kNul>
Utf8Prefix wellFormedPrefix(const char* const begin, const char* const end) noexcept {
    using byte_scan::NativeBlock;
    // Text is mostly ASCII: whole blocks of it are passed over at once.
    const auto special = [](NativeBlock::Bytes bytes) {
        if constexpr (kNul == Utf8Nul::rejected) {
            return NativeBlock::nonAscii(bytes) | NativeBlock::equalToFirst(bytes, NativeBlock::splat('\0'));
        } else {
            return NativeBlock::nonAscii(bytes);
        }
    };
    const char* p = begin;
    auto at = [&](const char* q, bool malformed) { return Utf8Prefix{static_cast<std::size_t>(q - begin), malformed}; };
    for (;;) {
        p = byte_scan::findFirst(p, end, special);
        if (p == end) return at(p, false);
        const auto* const s = reinterpret_cast<const unsigned char*>(p);
        const unsigned char lead = s[0];
        if (lead == 0) return at(p, true);
        // The second byte's allowed range depends on the lead byte; this is what excludes overlong
        // forms, surrogates and code points above U+10FFFF.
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
            return at(p, true);
        }
        const auto available = static_cast<std::size_t>(end - p);
        if (available >= 2 && (s[1] < low || s[1] > high)) return at(p, true);
        for (std::size_t i = 2; i < length && i < available; ++i) {
            if (!isContinuation(s[i])) return at(p, true);
        }
        if (available < length) return at(p, false);
        p += length;
    }
}

}  // namespace

std::string_view dropByteOrderMark(std::string_view bytes) {
    if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        bytes.remove_prefix(kByteOrderMark.size());
    }
    return bytes;
}

Utf8Prefix checkUtf8Prefix(std::string_view bytes, Utf8Nul nul) noexcept {
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    return nul == Utf8Nul::rejected ? wellFormedPrefix<Utf8Nul::rejected>(begin, end)
                                    : wellFormedPrefix<Utf8Nul::allowed>(begin, end);
}

void checkUtf8(std::string_view bytes, std::string_view what, std::size_t offset) {
    if (const std::optional<std::size_t> fault = findMalformedUtf8(bytes)) throwMalformed(what, offset + *fault);
}

std::optional<std::size_t> findMalformedUtf8(std::string_view bytes) {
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
            // A sequence cut short by the end of a part is malformed: the next part begins with no
            // continuation byte.
            const std::string_view piece = bytes.substr(bounds[part], bounds[part + 1] - bounds[part]);
            faults[part] = bounds[part] + checkUtf8Prefix(piece).wellFormed;
        }
    });
    for (std::size_t part = 0; part < parts; ++part) {
        if (faults[part] < bounds[part + 1]) return faults[part];
    }
    return std::nullopt;
}

std::string decodeUtf8(std::string bytes, std::string_view what) {
    checkUtf8(bytes, what);
    if (dropByteOrderMark(bytes).size() != bytes.size()) {
        bytes.erase(0, kByteOrderMark.size());
    }
    return bytes;
}

}  // namespace kelvo
