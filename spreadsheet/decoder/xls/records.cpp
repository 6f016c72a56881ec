#include "spreadsheet/decoder/xls/records.h"

#include <cstdio>
#include <stdexcept>

#include "core/unicode.h"

namespace kelvo {

std::string recordTypeText(std::uint16_t type) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(type));
    return text;
}

void BiffRecord::require(std::size_t bytes, std::string_view what) const {
    if (data.size() < bytes) {
        throw std::runtime_error("record " + recordTypeText(type) + " at offset " + std::to_string(offset) + ": " +
                                 std::string(what) + " needs " + std::to_string(bytes) + " bytes, the record has " +
                                 std::to_string(data.size()));
    }
}

BiffRecordReader::BiffRecordReader(std::string_view stream, std::size_t offset) : _stream(stream), _at(offset) {
    if (offset > stream.size()) {
        throw std::runtime_error("offset " + std::to_string(offset) + " lies beyond the workbook stream of " +
                                 std::to_string(stream.size()) + " bytes");
    }
}

std::optional<BiffRecord> BiffRecordReader::next() {
    if (_at == _stream.size()) return std::nullopt;
    if (_stream.size() - _at < 4)
        throw std::runtime_error("record header at offset " + std::to_string(_at) + " runs past the end of the stream");
    BiffRecord record;
    record.offset = _at;
    auto byte = [&](std::size_t i) { return static_cast<std::uint16_t>(static_cast<unsigned char>(_stream[_at + i])); };
    record.type = static_cast<std::uint16_t>(byte(0) | (byte(1) << 8));
    const std::size_t length = static_cast<std::size_t>(byte(2) | (byte(3) << 8));
    if (_stream.size() - _at - 4 < length) {
        throw std::runtime_error("record " + recordTypeText(record.type) + " at offset " + std::to_string(_at) +
                                 " of " + std::to_string(length) + " bytes runs past the end of the stream");
    }
    record.data = _stream.substr(_at + 4, length);
    _at += 4 + length;
    return record;
}

std::optional<std::uint16_t> BiffRecordReader::peekType() const noexcept {
    if (_stream.size() - _at < 4) return std::nullopt;
    return static_cast<std::uint16_t>(static_cast<unsigned char>(_stream[_at]) |
                                      (static_cast<unsigned char>(_stream[_at + 1]) << 8));
}

BiffContinuedReader::BiffContinuedReader(const BiffRecord& first, BiffRecordReader& records, std::string what)
    : _what(std::move(what)) {
    _what += " at offset " + std::to_string(first.offset);
    _fragments.push_back(first.data);
    while (records.peekType() == biff::kContinue) _fragments.push_back(records.next()->data);
}

BiffContinuedReader::BiffContinuedReader(const BiffRecord& record, std::string what) : _what(std::move(what)) {
    _what += " at offset " + std::to_string(record.offset);
    _fragments.push_back(record.data);
}

void BiffContinuedReader::fail(const std::string& why) const { throw std::runtime_error(_what + ": " + why); }

bool BiffContinuedReader::atEnd() const noexcept {
    for (std::size_t f = _fragment; f < _fragments.size(); ++f) {
        if ((f == _fragment ? _at : 0) < _fragments[f].size()) return false;
    }
    return true;
}

// Moves on to the next fragment with data when the current one is used up.
void BiffContinuedReader::_needFragment() {
    while (_at >= _fragments[_fragment].size()) {
        if (_fragment + 1 >= _fragments.size()) fail("runs past the end of the record and its CONTINUE records");
        ++_fragment;
        _at = 0;
    }
}

std::uint8_t BiffContinuedReader::u8() {
    _needFragment();
    return static_cast<std::uint8_t>(_fragments[_fragment][_at++]);
}

std::uint16_t BiffContinuedReader::u16() {
    const std::uint8_t low = u8();
    return static_cast<std::uint16_t>(low | (u8() << 8));
}

std::uint32_t BiffContinuedReader::u32() {
    const std::uint16_t low = u16();
    return static_cast<std::uint32_t>(low) | (static_cast<std::uint32_t>(u16()) << 16);
}

void BiffContinuedReader::skip(std::uint64_t bytes) {
    while (bytes > 0) {
        _needFragment();
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes, _fragments[_fragment].size() - _at));
        _at += take;
        bytes -= take;
    }
}

void BiffContinuedReader::appendCharacters(std::string& out, std::size_t count, bool highByte) {
    std::u16string units;
    while (count > 0) {
        if (_at >= _fragments[_fragment].size()) {
            if (_fragment + 1 >= _fragments.size())
                fail("characters run past the end of the record and its CONTINUE records");
            ++_fragment;
            _at = 0;
            // Characters that go on in a CONTINUE record start it with their option byte.
            highByte = (u8() & 0x01) != 0;
        }
        const std::string_view fragment = _fragments[_fragment];
        const std::size_t width = highByte ? 2 : 1;
        const std::size_t available = (fragment.size() - _at) / width;
        if (available == 0) fail("a UTF-16 character is cut by the end of a record");
        const std::size_t take = std::min(count, available);
        for (std::size_t i = 0; i < take; ++i) {
            const auto low = static_cast<unsigned char>(fragment[_at + i * width]);
            const unsigned high = highByte ? static_cast<unsigned char>(fragment[_at + i * width + 1]) : 0;
            units.push_back(static_cast<char16_t>(low | (high << 8)));
        }
        _at += take * width;
        count -= take;
    }
    appendUtf16(out, reinterpret_cast<const std::uint16_t*>(units.data()), units.size());
}

std::string BiffContinuedReader::unicodeString(bool shortCount, bool rich) {
    const std::size_t count = shortCount ? u8() : u16();
    const std::uint8_t options = u8();
    std::uint16_t runs = 0;
    std::uint32_t phonetic = 0;
    if (rich && (options & 0x08) != 0) runs = u16();
    if (rich && (options & 0x04) != 0) phonetic = u32();
    std::string text;
    text.reserve(count);
    appendCharacters(text, count, (options & 0x01) != 0);
    skip(std::uint64_t{runs} * 4 + phonetic);
    return text;
}

std::string BiffContinuedReader::byteString(bool shortCount) {
    const std::size_t count = shortCount ? u8() : u16();
    std::string bytes;
    bytes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>(u8());
    return bytes;
}

void appendUtf16(std::string& out, const std::uint16_t* units, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendUtf8(c, out);
    }
}

}  // namespace kelvo
