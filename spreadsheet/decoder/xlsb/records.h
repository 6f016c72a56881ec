#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// Record types of the binary workbook parts (BIFF12) that the decoder reads.
namespace brt {
inline constexpr std::uint32_t kRowHdr = 0;
inline constexpr std::uint32_t kCellBlank = 1;
inline constexpr std::uint32_t kCellRk = 2;
inline constexpr std::uint32_t kCellError = 3;
inline constexpr std::uint32_t kCellBool = 4;
inline constexpr std::uint32_t kCellReal = 5;
inline constexpr std::uint32_t kCellSt = 6;
inline constexpr std::uint32_t kCellIsst = 7;
inline constexpr std::uint32_t kFmlaString = 8;
inline constexpr std::uint32_t kFmlaNum = 9;
inline constexpr std::uint32_t kFmlaBool = 10;
inline constexpr std::uint32_t kFmlaError = 11;
inline constexpr std::uint32_t kSstItem = 19;
inline constexpr std::uint32_t kFmt = 44;
inline constexpr std::uint32_t kFill = 45;
inline constexpr std::uint32_t kXf = 47;
inline constexpr std::uint32_t kColInfo = 60;
inline constexpr std::uint32_t kCellRString = 62;
inline constexpr std::uint32_t kWbProp = 153;
inline constexpr std::uint32_t kBundleSh = 156;
inline constexpr std::uint32_t kBeginSst = 159;
inline constexpr std::uint32_t kMergeCell = 176;
inline constexpr std::uint32_t kIndexedColor = 475;
inline constexpr std::uint32_t kBeginCellXfs = 617;
inline constexpr std::uint32_t kEndCellXfs = 618;
}  // namespace brt

struct XlsbRecord {
    std::uint32_t type = 0;
    std::string_view data;
    std::size_t offset = 0;  // of the record's header in the part
};

// The records of one part, each once, in order. A record's header is its type (one or two bytes of
// seven bits each, low bits first, the high bit saying another byte follows) and its size (one to
// four such bytes). Throws std::runtime_error naming the part and the offset for a header that runs
// on too long or past the part, and for a record that runs past the part.
class XlsbRecordReader {
public:
    XlsbRecordReader(std::string_view part, const std::string& partName) : _part(part), _partName(partName) {}

    std::optional<XlsbRecord> next();

private:
    [[noreturn]] void _fail(std::size_t offset, const std::string& why) const;

    std::string_view _part;
    const std::string& _partName;
    std::size_t _at = 0;
};

// Reads the fields of one record in order, each checked against the record's end. Throws
// std::runtime_error "<part>, record <type> at offset <n>: ..." for a field past the end.
class XlsbFields {
public:
    XlsbFields(const XlsbRecord& record, const std::string& partName) : _record(record), _partName(partName) {}

    // The fixed-size fields are read inline: a worksheet has a few of them in each of millions of records.
    std::uint8_t u8() {
        _need(1);
        return static_cast<std::uint8_t>(_record.data[_at++]);
    }
    std::uint16_t u16() {
        _need(2);
        const auto* p = _bytes();
        _at += 2;
        return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    }
    std::uint32_t u32() {
        _need(4);
        const auto* p = _bytes();
        _at += 4;
        return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
    double f64();
    // An XLWideString: a count of UTF-16 code units, then the units; as UTF-8, lone surrogates as U+FFFD.
    std::string wideString();
    // An XLNullableWideString: no value for the count 0xFFFFFFFF.
    std::optional<std::string> nullableWideString();
    void skip(std::size_t bytes) {
        _need(bytes);
        _at += bytes;
    }
    std::size_t left() const noexcept { return _record.data.size() - _at; }
    std::size_t at() const noexcept { return _at; }

    [[noreturn]] void fail(const std::string& why) const;

private:
    void _need(std::size_t bytes) const {
        if (bytes > left()) [[unlikely]]
            _tooShort(bytes);
    }
    [[noreturn]] void _tooShort(std::size_t bytes) const;
    const unsigned char* _bytes() const noexcept {
        return reinterpret_cast<const unsigned char*>(_record.data.data() + _at);
    }

    const XlsbRecord& _record;
    const std::string& _partName;
    std::size_t _at = 0;
};

}  // namespace kelvo
