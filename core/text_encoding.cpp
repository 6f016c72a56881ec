/*
 * Turns bytes in an encoding known to ICU into UTF-8 and recognises the byte-order marks of UTF-16
 * and UTF-32. The conversion passes through a fixed buffer of UTF-16 units, one buffer after
 * another, and carries a surrogate pair split between two of them. The first bytes that do not
 * decode end it with an exception that tells their offset and line.
 */
#include "core/text_encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <array>
#include <memory>

#include "core/text_lines.h"
#include "core/unicode.h"

namespace kelvo {
namespace {

struct ConverterCloser {
    void operator()(UConverter* converter) const noexcept { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter openConverter(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    // Owned before the checks, so an early return closes whatever was opened.
    Converter converter(ucnv_open(name.c_str(), &status));
    // An empty name would open the platform's default converter.
    if (name.empty() || U_FAILURE(status) || converter == nullptr) return nullptr;
    return converter;
}

// Appends UTF-16 units as UTF-8. A high surrogate at the end waits in `high` for its partner, which
// comes with the next units.
void appendUtf8(std::string& out, const UChar* begin, const UChar* end, char32_t& high) {
    for (const UChar* p = begin; p < end; ++p) {
        char32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF) {
            high = c;
            continue;
        }
        // U+1F600 comes as D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xDC00 && c <= 0xDFFF && high != 0) c = 0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00);
        high = 0;
        kelvo::appendUtf8(c, out);
    }
}

}  // namespace

std::optional<ByteOrderMark> unicodeByteOrderMark(std::string_view bytes) noexcept {
    // The UTF-32LE mark begins with the UTF-16LE one, so it is tested first. The explicit length
    // keeps the NULs in the view.
    if (bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4))) return ByteOrderMark{"UTF-32LE", 4};
    if (bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4))) return ByteOrderMark{"UTF-32BE", 4};
    if (bytes.starts_with("\xFF\xFE")) return ByteOrderMark{"UTF-16LE", 2};
    if (bytes.starts_with("\xFE\xFF")) return ByteOrderMark{"UTF-16BE", 2};
    return std::nullopt;
}

bool isKnownEncoding(const std::string& name) { return openConverter(name) != nullptr; }

std::string convertToUtf8(std::string_view bytes, const std::string& encoding) {
    const Converter converter = openConverter(encoding);
    if (converter == nullptr) throw std::invalid_argument("unknown encoding '" + encoding + "'");
    UErrorCode status = U_ZERO_ERROR;
    // Bytes the encoding does not map stop the conversion: nothing is replaced unseen.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    std::array<UChar, 1 << 14> buffer{};
    const char* source = bytes.data();
    const char* const end = source + bytes.size();
    char32_t high = 0;
    for (;;) {
        UChar* target = buffer.data();
        // ICU functions return at once when the status already holds a failure, so the overflow of
        // the round before is cleared.
        status = U_ZERO_ERROR;
        // ICU advances `source`, so the next round goes on where this one stopped. The flush flag
        // is true because all input is present: a sequence cut short at the end is then an error.
        ucnv_toUnicode(converter.get(), &target, buffer.data() + buffer.size(), &source, end, nullptr, true, &status);
        // Done before the status is looked at, since the line number of an error is counted in
        // `out`.
        appendUtf8(out, buffer.data(), target, high);
        if (status == U_BUFFER_OVERFLOW_ERROR) continue;
        if (U_FAILURE(status)) {
            std::array<char, 32> invalid{};
            auto length = static_cast<std::int8_t>(invalid.size());
            UErrorCode ignored = U_ZERO_ERROR;
            ucnv_getInvalidChars(converter.get(), invalid.data(), &length, &ignored);
            // `source` stands behind the rejected bytes: at 10 with 2 of them, the offset is 8.
            const auto offset =
                static_cast<std::size_t>(source - bytes.data()) - static_cast<std::size_t>(std::max<int>(length, 0));
            throw TextDecodingError("bytes that are no " + encoding + " text at byte offset " + std::to_string(offset),
                                    offset, lineAt(out, out.size()));
        }
        return out;
    }
}

}  // namespace kelvo
