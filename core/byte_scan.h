#pragma once

// Searching bytes many at a time: the one home of the word tricks and of the SSE2 search.
//
// Two layers. Words are eight bytes in a std::uint64_t, the first byte in the lowest bits on any
// byte order; a word mask marks byte i by its high bit (bit 8 * i + 7). Blocks are what the scans
// compare at once: WordBlock (portable, a word) and Sse2Block (sixteen bytes, a mask bit per byte)
// have the same members, NativeBlock is the one this build uses, and every scan takes the block as a
// template argument so that both can be tested on any machine that has SSE2.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvo::byte_scan {

// ---- Words ----

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
inline constexpr std::uint64_t kLow7Bits = 0x7F7F7F7F7F7F7F7FULL;

// The byte in every byte of a word.
constexpr std::uint64_t broadcast(char c) noexcept { return kOnes * static_cast<unsigned char>(c); }

// The eight bytes at p.
[[gnu::always_inline]] inline std::uint64_t load8(const char* p) noexcept {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// The n bytes at p (n at most 8) and zero bytes above them; reads nothing else. Without a byte loop:
// most cells are shorter than a word.
[[gnu::always_inline]] inline std::uint64_t loadUpTo8(const char* p, std::size_t n) noexcept {
    if (n >= 4) {
        std::uint32_t low;
        std::uint32_t high;
        std::memcpy(&low, p, sizeof low);
        std::memcpy(&high, p + n - 4, sizeof high);
        if constexpr (std::endian::native == std::endian::big) {
            low = __builtin_bswap32(low);
            high = __builtin_bswap32(high);
        }
        return low | (std::uint64_t{high} << (8 * (n - 4)));
    }
    if (n == 0) return 0;
    auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
    return byte(0) | byte(n / 2) | byte(n - 1);
}

// Marks the bytes of `word` equal to those of `pattern`; exact (no borrow between bytes).
constexpr std::uint64_t equalBytes(std::uint64_t word, std::uint64_t pattern) noexcept {
    const std::uint64_t x = word ^ pattern;
    return ~(((x & kLow7Bits) + kLow7Bits) | x) & kHighBits;
}

// Marks the same lowest byte as equalBytes, one step cheaper; a borrow may mark bytes above it too.
// Enough for a search, which looks at nothing past its first match.
constexpr std::uint64_t equalBytesToFirst(std::uint64_t word, std::uint64_t pattern) noexcept {
    const std::uint64_t x = word ^ pattern;
    return (x - kOnes) & ~x & kHighBits;
}

// Marks the bytes below `n` (below 0x80) and those from 0x80 up; exact.
constexpr std::uint64_t belowOrNonAsciiBytes(std::uint64_t word, unsigned char n) noexcept {
    // The low seven bits plus 0x80 - n reach the high bit exactly when they are n or more, and never
    // carry into the next byte.
    const std::uint64_t t = (word & kLow7Bits) + kOnes * static_cast<std::uint64_t>(0x80 - n);
    return (~t | word) & kHighBits;
}

// Marks the bytes from 0x80 up.
constexpr std::uint64_t nonAsciiBytes(std::uint64_t word) noexcept { return word & kHighBits; }

// The index of the lowest marked byte of a non-zero word mask.
constexpr std::size_t firstMarkedByte(std::uint64_t mask) noexcept {
    return static_cast<std::size_t>(std::countr_zero(mask)) >> 3;
}

// The marks below the lowest one (all of them when there is none): e.g. which bytes came before a stop.
template <class Mask>
constexpr Mask marksBeforeFirst(Mask mask) noexcept {
    return (mask & (~mask + 1)) - 1;
}

// ---- Blocks ----

// Eight bytes as a word; any machine.
struct WordBlock {
    using Bytes = std::uint64_t;
    using Mask = std::uint64_t;
    static constexpr std::size_t kSize = 8;
    static constexpr unsigned kMarkBits = 8;  // the marks of neighbouring bytes lie this far apart
    static constexpr Mask kAll = kHighBits;
    static constexpr Mask kFirstByte = 0x80;
    static constexpr Mask kLastByte = Mask{0x80} << 56;

    static Bytes load(const char* p) noexcept { return load8(p); }
    // n below kSize; the bytes above them are zero.
    static Bytes loadPartial(const char* p, std::size_t n) noexcept { return loadUpTo8(p, n); }
    static constexpr Bytes splat(char c) noexcept { return broadcast(c); }
    static constexpr Mask equal(Bytes bytes, Bytes pattern) noexcept { return equalBytes(bytes, pattern); }
    static constexpr Mask equalToFirst(Bytes bytes, Bytes pattern) noexcept {
        return equalBytesToFirst(bytes, pattern);
    }
    static constexpr Mask belowOrNonAscii(Bytes bytes, unsigned char n) noexcept {
        return belowOrNonAsciiBytes(bytes, n);
    }
    static constexpr Mask nonAscii(Bytes bytes) noexcept { return nonAsciiBytes(bytes); }
    // The marks of the first n bytes, n at most kSize.
    static constexpr Mask firstBytes(std::size_t n) noexcept {
        return n >= kSize ? kAll : kAll & ((Mask{1} << (8 * n)) - 1);
    }
    static constexpr std::size_t firstIndex(Mask mask) noexcept { return firstMarkedByte(mask); }
};

#if defined(__SSE2__)
// Sixteen bytes in an SSE2 register; a mask has bit i for byte i.
struct Sse2Block {
    using Bytes = __m128i;
    using Mask = unsigned;
    static constexpr std::size_t kSize = 16;
    static constexpr unsigned kMarkBits = 1;
    static constexpr Mask kAll = 0xFFFF;
    static constexpr Mask kFirstByte = 1;
    static constexpr Mask kLastByte = 0x8000;

    static Bytes load(const char* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static Bytes loadPartial(const char* p, std::size_t n) noexcept {
        if (n >= 8)
            return _mm_set_epi64x(static_cast<long long>(loadUpTo8(p + 8, n - 8)), static_cast<long long>(load8(p)));
        return _mm_cvtsi64_si128(static_cast<long long>(loadUpTo8(p, n)));
    }
    static Bytes splat(char c) noexcept { return _mm_set1_epi8(c); }
    static Mask equal(Bytes bytes, Bytes pattern) noexcept { return mask(_mm_cmpeq_epi8(bytes, pattern)); }
    static Mask equalToFirst(Bytes bytes, Bytes pattern) noexcept { return equal(bytes, pattern); }
    static Mask belowOrNonAscii(Bytes bytes, unsigned char n) noexcept {
        // As signed bytes, those from 0x80 up are negative: below any n.
        return mask(_mm_cmplt_epi8(bytes, _mm_set1_epi8(static_cast<char>(n))));
    }
    static Mask nonAscii(Bytes bytes) noexcept { return mask(bytes); }
    static constexpr Mask firstBytes(std::size_t n) noexcept { return (Mask{1} << n) - 1; }
    static constexpr std::size_t firstIndex(Mask mask) noexcept {
        return static_cast<std::size_t>(std::countr_zero(mask));
    }

private:
    static Mask mask(__m128i test) noexcept { return static_cast<Mask>(_mm_movemask_epi8(test)); }
};
using NativeBlock = Sse2Block;
#else
using NativeBlock = WordBlock;
#endif

// Bytes that a buffer keeps readable past the end of its text for the *Padded scans.
inline constexpr std::size_t kPadding = 16;

// ---- Scans ----

// The first byte of [p, end) that `test` marks, or end. `test` maps B::Bytes to a B::Mask that is
// exact up to its lowest mark (marks above it are ignored). Reads nothing outside [p, end).
template <class B = NativeBlock, class Test>
[[gnu::always_inline]] inline const char* findFirst(const char* p, const char* end, Test test) noexcept {
    const auto size = static_cast<std::size_t>(end - p);
    if (size < B::kSize) {
        const typename B::Mask found = test(B::loadPartial(p, size)) & B::firstBytes(size);
        return found != 0 ? p + B::firstIndex(found) : end;
    }
    for (; static_cast<std::size_t>(end - p) >= B::kSize; p += B::kSize) {
        const typename B::Mask found = test(B::load(p));
        if (found != 0) return p + B::firstIndex(found);
    }
    if (p == end) return end;
    // The last block overlaps bytes already seen, which hold no mark.
    p = end - B::kSize;
    const typename B::Mask found = test(B::load(p));
    return found != 0 ? p + B::firstIndex(found) : end;
}

// The same for text followed by kPadding readable bytes: whole blocks only, no tail to handle.
template <class B = NativeBlock, class Test>
[[gnu::always_inline]] inline const char* findFirstPadded(const char* p, const char* end, Test test) noexcept {
    for (; p < end; p += B::kSize) {
        const typename B::Mask found = test(B::load(p));
        if (found != 0) {
            const char* at = p + B::firstIndex(found);
            return at < end ? at : end;
        }
    }
    return end;
}

// The first `c` in [p, end), or end.
template <class B = NativeBlock>
[[gnu::always_inline]] inline const char* findByte(const char* p, const char* end, char c) noexcept {
    const typename B::Bytes wanted = B::splat(c);
    return findFirst<B>(p, end, [wanted](typename B::Bytes bytes) { return B::equalToFirst(bytes, wanted); });
}

// The first `a` or `b` in [p, end), or end.
template <class B = NativeBlock>
[[gnu::always_inline]] inline const char* findEither(const char* p, const char* end, char a, char b) noexcept {
    const typename B::Bytes as = B::splat(a);
    const typename B::Bytes bs = B::splat(b);
    return findFirst<B>(
        p, end, [as, bs](typename B::Bytes bytes) { return B::equalToFirst(bytes, as) | B::equalToFirst(bytes, bs); });
}

// findByte for text followed by kPadding readable bytes: the distances in markup are short, where
// the tail handling (or memchr's set-up) costs more than the search.
template <class B = NativeBlock>
[[gnu::always_inline]] inline const char* findBytePadded(const char* p, const char* end, char c) noexcept {
    const typename B::Bytes wanted = B::splat(c);
    return findFirstPadded<B>(p, end, [wanted](typename B::Bytes bytes) { return B::equalToFirst(bytes, wanted); });
}

// The first byte from 0x80 up in [p, end), or end.
template <class B = NativeBlock>
[[gnu::always_inline]] inline const char* findNonAscii(const char* p, const char* end) noexcept {
    return findFirst<B>(p, end, [](typename B::Bytes bytes) { return B::nonAscii(bytes); });
}

// Whether the `size` bytes at a and b are equal; both followed by kPadding readable bytes.
template <class B = NativeBlock>
[[gnu::always_inline]] inline bool sameBytesPadded(const char* a, const char* b, std::size_t size) noexcept {
    for (; size >= B::kSize; size -= B::kSize, a += B::kSize, b += B::kSize) {
        if (B::equal(B::load(a), B::load(b)) != B::kAll) return false;
    }
    const typename B::Mask wanted = B::firstBytes(size);
    return (B::equal(B::load(a), B::load(b)) & wanted) == wanted;
}

// Passes over whole blocks of sixteen XML name bytes (ASCII letters, digits, ':', '_', '-', '.', and
// every byte from 0x80 on, the parts of other characters) from p, and stops at the block that holds
// the first other byte, or where fewer than sixteen bytes are left: the caller reads on byte by byte
// from there. Without SSE2 it passes over nothing.
[[gnu::always_inline]] inline const char* skipNameBlocks(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
    auto within = [](__m128i block, char low, char high) {
        const __m128i span = _mm_set1_epi8(static_cast<char>(high - low));
        const __m128i shifted = _mm_sub_epi8(block, _mm_set1_epi8(low));
        return _mm_cmpeq_epi8(_mm_max_epu8(shifted, span), span);
    };
    for (; end - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i letters = within(_mm_or_si128(block, _mm_set1_epi8(0x20)), 'a', 'z');
        const __m128i others = _mm_or_si128(
            _mm_or_si128(within(block, '0', ':'), _mm_cmpeq_epi8(block, _mm_set1_epi8('_'))),
            _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('-')), _mm_cmpeq_epi8(block, _mm_set1_epi8('.'))));
        // Bytes from 0x80 on have their high bit set.
        const int name = _mm_movemask_epi8(_mm_or_si128(letters, others)) | _mm_movemask_epi8(block);
        if (name != 0xFFFF) return p + std::countr_one(static_cast<unsigned>(name));
    }
#else
    (void)end;
#endif
    return p;
}

}  // namespace kelvo::byte_scan
