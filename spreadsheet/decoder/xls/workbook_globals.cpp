/*
 * Reads the globals substream of a binary workbook into the tables that its sheets look things up
 * in. The constructor checks the BOF record first, because the version found there decides how
 * later records are laid out, then passes records to _readRecord until EOF. The number kinds and
 * fill colours of XF records are worked out after that loop, since they also depend on FORMAT and
 * PALETTE records. BIFF5 texts go through an ICU converter that _setCodePage opens and decodeBytes
 * uses; BIFF8 workbooks open no converter.
 */
#include "spreadsheet/decoder/xls/workbook_globals.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <stdexcept>

#include "core/cell_text.h"
#include "core/unicode.h"
#include "kelvo/error.h"
#include "kelvo/sheet.h"
#include "spreadsheet/decoder/indexed_colours.h"

namespace kelvo {
namespace {

constexpr std::size_t kPaletteFirst = 8;  // the first colour index a PALETTE record replaces
// Index 8 + 55 = 63 is the last of the 64 default colours, so a count within this limit keeps the
// PALETTE writes inside _palette.
constexpr std::size_t kPaletteColours = 56;

// Patterns of an XF's fill: none, and solid, whose colour is the pattern's foreground colour.
constexpr std::uint8_t kNoPattern = 0;
constexpr std::uint8_t kSolidPattern = 1;

// Builds opaque ARGB text: alpha FF, then two digits per part, high half first. Red 255, green 128
// and blue 0 give "FFFF8000".
std::string hexColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "FF";
    for (std::uint8_t part : {red, green, blue}) {
        text += kDigits[part >> 4];
        text += kDigits[part & 0x0F];
    }
    return text;
}

[[noreturn]] void failAt(const BiffRecord& record, const std::string& why) {
    throw std::runtime_error("record " + recordTypeText(record.type) + " at offset " + std::to_string(record.offset) +
                             ": " + why);
}

}  // namespace

void XlsWorkbookGlobals::CloseConverter::operator()(UConverter* converter) const noexcept { ucnv_close(converter); }

XlsWorkbookGlobals::~XlsWorkbookGlobals() = default;
// A move hands over the vectors' storage, so pointers to the cell styles stay valid while the new
// owner lives.
XlsWorkbookGlobals::XlsWorkbookGlobals(XlsWorkbookGlobals&&) noexcept = default;
XlsWorkbookGlobals& XlsWorkbookGlobals::operator=(XlsWorkbookGlobals&&) noexcept = default;

XlsWorkbookGlobals::XlsWorkbookGlobals(std::string_view stream) {
    // The defaults go in before any record is read, so a PALETTE with fewer than 56 colours leaves
    // the remaining entries at their default.
    _palette.assign(kDefaultIndexedColours.begin(), kDefaultIndexedColours.end());
    BiffRecordReader records(stream, 0);
    _readBof(records);
    std::vector<Xf> xfs;
    // Tells a loop that stopped at EOF from one that ran out of records; the latter is an error,
    // because tables could be incomplete.
    bool ended = false;
    while (std::optional<BiffRecord> record = records.next()) {
        if (record->type == biff::kEof) {
            ended = true;
            break;
        }
        _readRecord(*record, records, xfs);
    }
    if (!ended) throw std::runtime_error("the workbook globals end without an EOF record");
    // Taken straight after the EOF record was consumed; XlsDecoder refuses sheets that start
    // before this offset.
    _end = records.offset();
    _sharedStringClean.reserve(_sharedStrings.size());
    for (const std::string& text : _sharedStrings) _sharedStringClean.push_back(!needsCleaning(text));
    // The PALETTE record follows the XF records, so the colours are looked up once all are read.
    _numberKinds.reserve(xfs.size());
    // These three vectors run parallel: position i in each belongs to the i-th XF record, which is
    // the index that cells refer to.
    _formatIds.reserve(xfs.size());
    _cellStyles.reserve(xfs.size());
    for (const Xf& xf : xfs) {
        _formatIds.push_back(xf.formatId);
        auto code = _formatCodes.find(xf.formatId);
        // A format id without a FORMAT record passes a null code, which leaves numberKindOf the id
        // alone to go by.
        _numberKinds.push_back(numberKindOf(xf.formatId, code != _formatCodes.end() ? &code->second : nullptr));
        // A CellStyle holds one background colour, so a fill is reduced to one: white for no
        // pattern, the foreground for solid, and the background colour for other patterns.
        std::string background = xf.pattern == kNoPattern      ? "FFFFFFFF"
                                 : xf.pattern == kSolidPattern ? _colour(xf.foreground)
                                                               : _colour(xf.background);
        _cellStyles.emplace_back("FF000000", std::move(background));
    }
}

void XlsWorkbookGlobals::_readBof(BiffRecordReader& records) {
    std::optional<BiffRecord> bof = records.next();
    if (!bof) throw std::runtime_error("the workbook stream is empty");
    // These older versions have BOF record types of their own, so they can be told apart and
    // reported by version before the BIFF5/BIFF8 check.
    if (bof->type == biff::kBof2 || bof->type == biff::kBof3 || bof->type == biff::kBof4) {
        const int version = bof->type == biff::kBof2 ? 2 : bof->type == biff::kBof3 ? 3 : 4;
        throw Error(ErrorCode::unsupportedFormat, "a BIFF" + std::to_string(version) + " workbook (Excel " +
                                                      std::to_string(version) +
                                                      "), which is not read: only BIFF5 and BIFF8 are");
    }
    if (bof->type != biff::kBof) failAt(*bof, "the workbook stream does not start with a BOF record");
    bof->require(4, "BOF");
    const std::uint16_t version = bof->u16(0);
    if (version == 0x0600) {
        _version = BiffVersion::biff8;
    } else if (version == 0x0500) {
        _version = BiffVersion::biff5;
        // Opens the default converter at once, so BIFF5 texts can be decoded even if no CODEPAGE
        // record follows; such a record replaces it.
        _setCodePage(1252);
    } else {
        failAt(*bof, "BIFF version " + recordTypeText(version) + ", which is not read: only BIFF5 and BIFF8 are");
    }
    if (bof->u16(2) != 0x0005) failAt(*bof, "the first substream is not the workbook globals");
}

// Takes the record reader as well, because FORMAT and SST contents may run on into the records
// that follow. Record types without a case are passed over.
void XlsWorkbookGlobals::_readRecord(const BiffRecord& record, BiffRecordReader& records, std::vector<Xf>& xfs) {
    const bool biff8 = _version == BiffVersion::biff8;
    switch (record.type) {
        case biff::kFilePass:
            throw Error(ErrorCode::encrypted, "the workbook is encrypted (FILEPASS record), which is not read");
        case biff::kCodePage:
            record.require(2, "CODEPAGE");
            // BIFF8 ignores the number, so an unknown code page fails a BIFF5 workbook but not a
            // BIFF8 one.
            if (!biff8) _setCodePage(record.u16(0));
            break;
        case biff::kDateMode:
            record.require(2, "DATEMODE");
            _dates = record.u16(0) == 1 ? DateSystem::from1904 : DateSystem::from1900;
            break;
        case biff::kFormat: {
            record.require(2, "FORMAT");
            // The code may go on in CONTINUE records, like other strings.
            BiffContinuedReader reader(record, records, "FORMAT");
            const std::int64_t id = reader.u16();
            // A BIFF5 code is decoded with the converter open at this moment, so a CODEPAGE record
            // affects only the texts read after it.
            std::string code = biff8 ? reader.unicodeString(false, false) : decodeBytes(reader.byteString(true));
            // When two FORMAT records share an id, the later one wins.
            _formatCodes.insert_or_assign(id, std::move(code));
            break;
        }
        case biff::kXf: {
            record.require(biff8 ? 20 : 16, "XF");
            Xf xf;
            xf.formatId = record.u16(2);
            if (biff8) {
                // BIFF8 keeps the pattern in the top six bits of the word at 14, and two seven-bit
                // colour indexes in the word at 18. For example, 0x20C0 there gives foreground 64
                // and background 65, both beyond the palette.
                xf.pattern = static_cast<std::uint8_t>((record.u32(14) >> 26) & 0x3F);
                xf.foreground = static_cast<std::uint8_t>(record.u16(18) & 0x7F);
                xf.background = static_cast<std::uint8_t>((record.u16(18) >> 7) & 0x7F);
            } else {
                // BIFF5 packs the same three values into one word: foreground in bits 0 to 6,
                // background in bits 7 to 13, pattern in bits 16 to 21.
                const std::uint32_t fill = record.u32(8);
                xf.foreground = static_cast<std::uint8_t>(fill & 0x7F);
                xf.background = static_cast<std::uint8_t>((fill >> 7) & 0x7F);
                xf.pattern = static_cast<std::uint8_t>((fill >> 16) & 0x3F);
            }
            xfs.push_back(xf);
            break;
        }
        case biff::kPalette: {
            record.require(2, "PALETTE");
            const std::size_t count = record.u16(0);
            // Checked before the size, so that the loop below cannot write past the end of
            // _palette.
            if (count > kPaletteColours)
                failAt(record, "PALETTE of " + std::to_string(count) + " colours, more than " +
                                   std::to_string(kPaletteColours));
            record.require(2 + 4 * count, "PALETTE of " + std::to_string(count) + " colours");
            // Entries are four bytes apart, of which the first three are used: entry 0 reads bytes
            // 2 to 4 into colour 8, entry 1 reads bytes 6 to 8 into colour 9.
            for (std::size_t i = 0; i < count; ++i) {
                _palette[kPaletteFirst + i] =
                    hexColour(record.u8(2 + 4 * i), record.u8(3 + 4 * i), record.u8(4 + 4 * i));
            }
            break;
        }
        case biff::kBoundSheet: {
            record.require(biff8 ? 8 : 7, "BOUNDSHEET");
            const std::uint32_t offset = record.u32(0);
            const std::uint8_t state = record.u8(4) & 0x03;  // hsState: visible, hidden, very hidden
            const std::uint8_t kind = record.u8(5);
            // Given no record reader, unlike FORMAT and SST, so the name has to end within this
            // record.
            BiffContinuedReader reader(record, "BOUNDSHEET");
            reader.skip(6);
            std::string name = biff8 ? reader.unicodeString(true, false) : decodeBytes(reader.byteString(true));
            // Chart, macro and module sheets hold no cells to read.
            if (kind == 0) _sheets.push_back({std::string(trimWhiteSpace(name)), offset, state != 0});
            break;
        }
        case biff::kSst: {
            if (!biff8) break;
            record.require(8, "SST");
            BiffContinuedReader reader(record, records, "SST");
            reader.skip(4);
            const std::uint32_t unique = reader.u32();
            // The count is the writer's word; the strings are only as many as the bytes hold (three
            // at least each).
            _sharedStrings.reserve(std::min<std::size_t>(unique, record.data.size() / 3 + 1));
            for (std::uint32_t i = 0; i < unique; ++i) {
                // Checked before each string, so a count larger than the data is reported with the
                // number of strings found.
                if (reader.atEnd()) {
                    reader.fail("declares " + std::to_string(unique) + " strings, its records hold " +
                                std::to_string(i));
                }
                // Cells refer to shared strings by position, so order and duplicates are kept.
                _sharedStrings.push_back(reader.unicodeString(false, true));
            }
            break;
        }
        default:
            break;
    }
}

// Opens the first converter that ICU knows among the candidate names, and throws if there is none.
// Code page 1251, for instance, is tried as "windows-1251", then "cp1251", then "ibm-1251".
void XlsWorkbookGlobals::_setCodePage(std::uint16_t codePage) {
    std::vector<std::string> names;
    switch (codePage) {
        case 367:
            names = {"US-ASCII"};
            break;
        case 10000:
        case 32768:
            names = {"macintosh"};
            break;
        case 32769:
            names = {"windows-1252"};
            break;
        default: {
            const std::string number = std::to_string(codePage);
            names = {"windows-" + number, "cp" + number, "ibm-" + number};
        }
    }
    for (const std::string& name : names) {
        UErrorCode status = U_ZERO_ERROR;
        UConverter* converter = ucnv_open(name.c_str(), &status);
        if (U_SUCCESS(status) && converter != nullptr) {
            // Closes the converter held before, such as the 1252 default. If no name opens, that
            // one stays in place and the exception is thrown.
            _converter.reset(converter);
            return;
        }
        if (converter != nullptr) ucnv_close(converter);
    }
    throw std::runtime_error("code page " + std::to_string(codePage) + " (CODEPAGE record) is not known");
}

// Without a converter the bytes are returned unchanged. Although const, this method changes the
// state of the shared converter, so calls on one object must not overlap in time.
std::string XlsWorkbookGlobals::decodeBytes(std::string_view bytes) const {
    if (bytes.empty() || !_converter) return std::string(bytes);
    // Allows two UTF-16 units per byte plus two spare: 3 bytes get room for 8 units. If the text
    // did not fit, ICU would report an overflow, which throws below.
    std::u16string units(bytes.size() * 2 + 2, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(_converter.get());
    const int32_t length = ucnv_toUChars(_converter.get(), units.data(), static_cast<int32_t>(units.size()),
                                         bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("a text in the workbook's code page: ") + u_errorName(status));
    std::string text;
    text.reserve(static_cast<std::size_t>(length));
    appendUtf16(text, reinterpret_cast<const std::uint16_t*>(units.data()), static_cast<std::size_t>(length));
    return text;
}

// The XF fields are seven bits wide and can hold up to 127, while the palette has 64 entries, so
// the range check is needed.
std::string XlsWorkbookGlobals::_colour(std::size_t index) const {
    // The system colours beyond the palette (window text and background) read as no fill.
    return index < _palette.size() ? _palette[index] : "FFFFFFFF";
}

}  // namespace kelvo
