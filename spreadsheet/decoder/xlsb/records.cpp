/*
 * Splits a binary workbook part into records and decodes the wider fields inside them.
 * XlsbRecordReader::next() yields a view of a record's data, which XlsbFields then reads front to
 * back with its own position. Lengths are compared with the bytes left before data is used, and
 * errors give the offset of the record's header.
 */
#include "spreadsheet/decoder/xlsb/records.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "core/unicode.h"

namespace kelvo {

std::optional<XlsbRecord> XlsbRecordReader::next() {
    if (_at >= _part.size()) return std::nullopt;
    // Kept for error messages, since _at moves on while the header is read.
    const std::size_t start = _at;
    auto byte = [&]() -> std::uint32_t {
        if (_at >= _part.size()) _fail(start, "the record header runs past the end of the part");
        return static_cast<unsigned char>(_part[_at++]);
    };
    std::uint32_t type = 0;
    // Seven bits per byte, low bits first: 0x9C 0x01 gives 28 + (1 << 7) = 156, which is
    // kBundleSh.
    for (int i = 0;; ++i) {
        const std::uint32_t b = byte();
        type |= (b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) break;
        if (i == 1) _fail(start, "the record type runs on past two bytes");
    }
    std::uint32_t size = 0;
    for (int i = 0;; ++i) {
        const std::uint32_t b = byte();
        size |= (b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) break;
        if (i == 3) _fail(start, "the record size runs on past four bytes");
    }
    // Compared with the bytes left rather than by adding to _at, so the sum cannot overflow.
    if (size > _part.size() - _at) {
        _fail(start, "record " + std::to_string(type) + " of " + std::to_string(size) +
                         " bytes runs past the end of the part (" + std::to_string(_part.size() - _at) +
                         " bytes left)");
    }
    // The data is a view into the part, so the part must outlive the record.
    XlsbRecord record{type, _part.substr(_at, size), start};
    _at += size;
    return record;
}

void XlsbRecordReader::_fail(std::size_t offset, const std::string& why) const {
    throw std::runtime_error(_partName + ", offset " + std::to_string(offset) + ": " + why);
}

void XlsbFields::fail(const std::string& why) const {
    throw std::runtime_error(_partName + ", record " + std::to_string(_record.type) + " at offset " +
                             std::to_string(_record.offset) + ": " + why);
}

void XlsbFields::_tooShort(std::size_t bytes) const {
    fail("a field needs " + std::to_string(bytes) + " bytes at " + std::to_string(_at) + ", the record has " +
         std::to_string(_record.data.size()));
}

double XlsbFields::f64() {
    // The low half comes first in the record, so these two reads must keep their order.
    const std::uint64_t low = u32();
    const std::uint64_t high = u32();
    return std::bit_cast<double>(low | (high << 32));
}

std::string XlsbFields::wideString() {
    const std::uint32_t count = u32();
    // Dividing the bytes left avoids doubling a count that could overflow; an odd last byte cannot
    // hold a unit.
    if (count > left() / 2) {
        fail("a string of " + std::to_string(count) + " characters runs past the record (" + std::to_string(left()) +
             " bytes left)");
    }
    const auto* p = _bytes();
    _at += std::size_t{count} * 2;
    std::string text;
    text.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char32_t c = static_cast<char32_t>(p[2 * i] | (p[2 * i + 1] << 8));
        if (c < 0x80) {
            text += static_cast<char>(c);
            continue;
        }
        // Joins a surrogate pair, provided a second unit exists: D83D DE00 gives 0x10000 + 0xF400
        // + 0x200 = 0x1F600. The extra ++i steps over the low half.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count) {
            const auto low = static_cast<char32_t>(p[2 * i + 2] | (p[2 * i + 3] << 8));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // A surrogate still here found no partner, and UTF-8 cannot represent it.
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        appendUtf8(c, text);
    }
    return text;
}

std::optional<std::string> XlsbFields::nullableWideString() {
    // The count is only peeked at, so wideString() can read it again. The null marker must be
    // caught first, because wideString() would take it for a huge length and fail.
    _need(4);
    const auto* p = _bytes();
    if (p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF) {
        _at += 4;
        return std::nullopt;
    }
    return wideString();
}

}  // namespace kelvo
