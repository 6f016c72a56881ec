#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "spreadsheet/decoder/cell_style.h"
#include "spreadsheet/decoder/number_format.h"
#include "spreadsheet/decoder/xls/records.h"

struct UConverter;

namespace kelvo {

// A worksheet as the workbook globals list it: its name (trimmed), where its records start and
// whether it is hidden (or very hidden).
struct XlsSheetEntry {
    std::string name;
    std::uint32_t offset = 0;
    bool hidden = false;
};

// What the cells of a binary workbook take from its globals substream, read once from the stream's
// start up to its EOF record: the version, the code page, the date system, the number format and
// background of each XF record, the palette, the worksheets and the shared strings. Never changed
// afterwards: decoded tables point at its cell styles.
class XlsWorkbookGlobals {
public:
    // Throws std::runtime_error naming the record for a stream that is no BIFF5 or BIFF8 workbook,
    // an encrypted workbook (FILEPASS), and records too short or strings that run past them.
    explicit XlsWorkbookGlobals(std::string_view stream);
    ~XlsWorkbookGlobals();
    XlsWorkbookGlobals(XlsWorkbookGlobals&&) noexcept;
    XlsWorkbookGlobals& operator=(XlsWorkbookGlobals&&) noexcept;

    BiffVersion version() const noexcept { return _version; }
    // Where the globals' records end: the offset after their EOF record.
    std::size_t end() const noexcept { return _end; }
    DateSystem dates() const noexcept { return _dates; }
    const std::vector<XlsSheetEntry>& sheets() const noexcept { return _sheets; }
    const std::vector<std::string>& sharedStrings() const noexcept { return _sharedStrings; }
    // Whether shared string `index` (< sharedStrings().size()) is known to need no cleaning: found
    // once per string rather than once per cell that uses it.
    bool sharedStringClean(std::size_t index) const noexcept { return _sharedStringClean[index]; }
    // The palette by colour index: the 64 default colours, 8 to 63 replaced by a PALETTE record.
    const std::vector<std::string>& palette() const noexcept { return _palette; }
    // Format code of each FORMAT record, by format id.
    const std::map<std::int64_t, std::string>& formatCodes() const noexcept { return _formatCodes; }

    std::size_t xfCount() const noexcept { return _numberKinds.size(); }
    // The format id of each XF record, by the record's index.
    const std::vector<std::int64_t>& formatIds() const noexcept { return _formatIds; }
    // How a number is read under the XF record `xf` (< xfCount()).
    NumberKind numberKind(std::size_t xf) const noexcept { return _numberKinds[xf]; }
    // The colours of the XF record `xf` (< xfCount()): black on its fill's colour.
    const CellStyle& cellStyle(std::size_t xf) const noexcept { return _cellStyles[xf]; }

    // A BIFF5 byte string as UTF-8, through the workbook's code page (1252 without a CODEPAGE record).
    std::string decodeBytes(std::string_view bytes) const;

private:
    struct Xf {
        std::int64_t formatId = 0;
        std::uint8_t pattern = 0;
        std::uint8_t foreground = 0;
        std::uint8_t background = 0;
    };

    void _readBof(BiffRecordReader& records);
    void _readRecord(const BiffRecord& record, BiffRecordReader& records, std::vector<Xf>& xfs);
    void _setCodePage(std::uint16_t codePage);
    std::string _colour(std::size_t index) const;

    BiffVersion _version = BiffVersion::biff8;
    std::size_t _end = 0;
    DateSystem _dates = DateSystem::from1900;
    std::vector<XlsSheetEntry> _sheets;
    std::vector<std::string> _sharedStrings;
    std::vector<bool> _sharedStringClean;
    std::vector<std::string> _palette;
    std::map<std::int64_t, std::string> _formatCodes;
    std::vector<NumberKind> _numberKinds;
    std::vector<std::int64_t> _formatIds;
    std::vector<CellStyle> _cellStyles;
    struct CloseConverter {
        void operator()(UConverter* converter) const noexcept;
    };
    std::unique_ptr<UConverter, CloseConverter> _converter;
};

}  // namespace kelvo
