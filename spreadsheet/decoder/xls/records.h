#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// Record types of the binary workbook stream that the decoder reads.
namespace biff {
inline constexpr std::uint16_t kFormula = 0x0006;
// FORMULA under its BIFF3 id, which some writers put into later streams: read as FORMULA.
inline constexpr std::uint16_t kFormulaBiff3 = 0x0206;
inline constexpr std::uint16_t kEof = 0x000A;
inline constexpr std::uint16_t kDateMode = 0x0022;
inline constexpr std::uint16_t kFilePass = 0x002F;
inline constexpr std::uint16_t kContinue = 0x003C;
inline constexpr std::uint16_t kCodePage = 0x0042;
inline constexpr std::uint16_t kColInfo = 0x007D;
inline constexpr std::uint16_t kBoundSheet = 0x0085;
inline constexpr std::uint16_t kPalette = 0x0092;
inline constexpr std::uint16_t kMulRk = 0x00BD;
inline constexpr std::uint16_t kMulBlank = 0x00BE;
inline constexpr std::uint16_t kRString = 0x00D6;
inline constexpr std::uint16_t kXf = 0x00E0;
inline constexpr std::uint16_t kSst = 0x00FC;
inline constexpr std::uint16_t kLabelSst = 0x00FD;
inline constexpr std::uint16_t kMergedCells = 0x00E5;
inline constexpr std::uint16_t kBlank = 0x0201;
inline constexpr std::uint16_t kRow = 0x0208;
inline constexpr std::uint16_t kNumber = 0x0203;
inline constexpr std::uint16_t kLabel = 0x0204;
inline constexpr std::uint16_t kBoolErr = 0x0205;
inline constexpr std::uint16_t kString = 0x0207;
inline constexpr std::uint16_t kRk = 0x027E;
inline constexpr std::uint16_t kFormat = 0x041E;
inline constexpr std::uint16_t kBof = 0x0809;
// The beginnings of the older BIFF2, BIFF3 and BIFF4 streams, named in errors.
inline constexpr std::uint16_t kBof2 = 0x0009;
inline constexpr std::uint16_t kBof3 = 0x0209;
inline constexpr std::uint16_t kBof4 = 0x0409;
}  // namespace biff

// The version of a workbook stream: BIFF5 (Excel 5 and 95, strings in the workbook's code page) or
// BIFF8 (Excel 97 and later, strings in UTF-16 or its compressed form).
enum class BiffVersion : std::uint8_t { biff5, biff8 };

// "0x00FC"
std::string recordTypeText(std::uint16_t type);

struct BiffRecord {
    std::uint16_t type = 0;
    std::string_view data;
    std::size_t offset = 0;  // of the record's header in the stream

    std::uint8_t u8(std::size_t at) const noexcept { return static_cast<std::uint8_t>(data[at]); }
    std::uint16_t u16(std::size_t at) const noexcept { return static_cast<std::uint16_t>(u8(at) | (u8(at + 1) << 8)); }
    std::uint32_t u32(std::size_t at) const noexcept {
        return static_cast<std::uint32_t>(u16(at)) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
    }
    // Throws "record 0x.... at offset N: `what` needs B bytes, the record has L" when the record is
    // shorter than `bytes`.
    void require(std::size_t bytes, std::string_view what) const;
};

// The records of a stream, from an offset on, one after the other.
class BiffRecordReader {
public:
    BiffRecordReader(std::string_view stream, std::size_t offset);

    // The next record, or nothing at the end of the stream. Throws when a record's header or data
    // runs past the end of the stream.
    std::optional<BiffRecord> next();
    // The type of the next record without reading it, or nothing at the end.
    std::optional<std::uint16_t> peekType() const noexcept;
    // Where the next record starts.
    std::size_t offset() const noexcept { return _at; }

private:
    std::string_view _stream;
    std::size_t _at;
};

// A record with the CONTINUE records that follow it, read as one sequence of bytes. Characters of a
// string that go on into the next CONTINUE record start it with an option byte of their own, which
// says whether they are compressed (one byte each) or UTF-16.
class BiffContinuedReader {
public:
    // Takes the record and the CONTINUE records right after it from `records`. `what` names the record
    // in errors.
    BiffContinuedReader(const BiffRecord& first, BiffRecordReader& records, std::string what);
    // Over the data of one record only.
    BiffContinuedReader(const BiffRecord& record, std::string what);

    bool atEnd() const noexcept;
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    void skip(std::uint64_t bytes);
    // `count` characters as UTF-8; `highByte` says whether they start as UTF-16.
    void appendCharacters(std::string& out, std::size_t count, bool highByte);
    // A BIFF8 string of the given header: a 16-bit count (or 8-bit when `shortCount`), the option
    // byte, and the characters; rich-text runs and phonetic blocks of `rich` strings are skipped.
    std::string unicodeString(bool shortCount, bool rich);
    // A BIFF5 string: a 16-bit (or 8-bit) count and bytes in the code page, returned as they are.
    std::string byteString(bool shortCount);

    [[noreturn]] void fail(const std::string& why) const;

private:
    void _needFragment();
    std::vector<std::string_view> _fragments;
    std::size_t _fragment = 0;
    std::size_t _at = 0;
    std::string _what;
};

// Appends the UTF-8 of a UTF-16 code unit sequence (unpaired surrogates become U+FFFD).
void appendUtf16(std::string& out, const std::uint16_t* units, std::size_t count);

}  // namespace kelvo
