#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/string_table.h"
#include "core/xml_document.h"
#include "core/xml_scanner.h"
#include "spreadsheet/decoder/read_tuning.h"
#include "spreadsheet/decoder/row_sink.h"
#include "spreadsheet/decoder/sheet_layout.h"
#include "spreadsheet/decoder/shown_formats.h"
#include "spreadsheet/decoder/spreadsheet_table.h"
#include "spreadsheet/decoder/xlsx/package.h"
#include "spreadsheet/decoder/xlsx/styles.h"

namespace kelvo {

// What the reading of one worksheet gives: the rows, in a sink, and the table's sizes (usedRows and
// usedColumns; its rows are left to the sink), with the bytes of text stored, booked by the caller,
// and the sheet's layout when the context asks for it.
struct XlsxSheetRows {
    SpreadsheetTable table;
    std::unique_ptr<RowSink> rows;
    std::uint64_t textBytes = 0;
    SheetLayout layout;
};

// Reads the rows of one worksheet part, streamed or from its tree, into rows of typed values and
// style entries that go to a RowSink. The rows of a big part are read in stretches on several
// threads (see _readStretches). Errors name the part, and a row or cell error is only thrown once the
// whole part is known to be well formed, as a parse error anywhere in the part comes first.
class XlsxWorksheetReader {
public:
    // What the cells are read against, all outliving the reader. `sharedStringClean` tells, when the
    // sink wants clean texts, which shared strings need no cleaning. `cellsSpent` and `textRoom` are
    // the workbook's budgets before this sheet.
    struct Context {
        const XlsxStyles& styles;
        const StringTable& sharedStrings;
        const std::vector<bool>& sharedStringClean;
        std::int64_t cellsSpent = 0;
        std::uint64_t textRoom = 0;
        detail::ReadTuning tuning;
        DateSystem dates = DateSystem::from1900;  // where serial dates count from
        // The compiled formats when the cells are read as shown, else none: the values as stored.
        const ShownFormats* shown = nullptr;
        // Whether hidden rows and columns ("hidden" of "row" and "col") and merged ranges ("mergeCell")
        // are gathered.
        bool layout = false;
    };

    XlsxWorksheetReader(const Context& context, std::string partName, const WorkbookSink& sheets);

    // An empty reading, its rows going to a new sink of the workbook's.
    XlsxSheetRows newRows() const;
    // Reads the part from the scanner; false when it needs the tree reading (the rows read so far
    // are then to be dropped). `partBytes` is the size of the whole part.
    bool stream(XmlScanner& scanner, std::size_t partBytes, XlsxSheetRows& rows) const;
    // Reads the part from its tree.
    void readTree(const XmlDocument& document, XlsxSheetRows& rows) const;

private:
    struct Reading;
    struct CellFields;
    enum class StretchEnd : std::uint8_t;

    bool _streamWorksheet(XmlScanner& scanner, Reading& reading, std::size_t partBytes) const;
    bool _streamSheetData(XmlScanner& scanner, Reading& reading, std::size_t partBytes) const;
    // Reads the rows of sheetData (open at `depth`) from where the scanner stands, up to the first
    // "<row" at or after `boundary` (see XmlScanner::findStartTag) or to the end of sheetData.
    StretchEnd _streamRows(XmlScanner& scanner, Reading& reading, std::size_t depth, std::size_t boundary,
                           const std::atomic<bool>* cancelled = nullptr) const;
    // Reads the rows in stretches of `stretchBytes` on several threads and joins the stretches in
    // order for as long as each starts where the one before ended. True when that took the reading
    // to the end of sheetData; false leaves the scanner after the last stretch joined, to read on.
    bool _readStretches(XmlScanner& scanner, Reading& reading, std::size_t partBytes, std::size_t stretchBytes,
                        std::size_t threads) const;
    // Whether the reading can take over a stretch's rows and counts without passing a limit.
    bool _canJoin(const Reading& reading, const Reading& stretch) const noexcept;
    static void _joinRows(Reading& reading, Reading& stretch);
    bool _streamRow(XmlScanner& scanner, Reading& reading) const;
    bool _streamCell(XmlScanner& scanner, CellFields& cell, Reading& reading) const;
    static void _readCellAttributes(const XmlScanner& scanner, CellFields& cell, Reading& reading);

    void _parseRow(pugi::xml_node row, Reading& reading) const;
    void _parseCell(pugi::xml_node cell, Reading& reading) const;

    void _storeCell(const CellFields& cell, Reading& reading) const;
    [[gnu::noinline, gnu::cold]] bool _storeShownValue(const CellFields& cell, std::string_view cellRef,
                                                       ValueRow& values) const;
    void _storeRow(std::optional<std::string_view> rowRef, Reading& reading) const;
    std::int64_t _rowNumber(std::optional<std::string_view> rowRef, const Reading& reading) const;
    std::int64_t _columnNumber(std::optional<std::string_view> cellRef) const;
    // The style index of an "s" that is not a plain whole number: white space around one dropped,
    // `none` for white space only, else an error.
    [[gnu::noinline]] std::int64_t _spacedStyleIndex(std::string_view text, std::string_view cellRef,
                                                     std::int64_t none) const;
    [[gnu::noinline]] std::string_view _referenceAfter(Reading& reading) const;
    [[gnu::noinline]] CellValue _readDate(std::string_view text, std::string_view cellRef) const;
    CellValue _readNumber(std::string_view text, NumberKind kind, std::string_view cellRef) const;
    // Stores the text a number shows under `format`; nothing for white space only.
    [[gnu::noinline, gnu::cold]] void _storeShownNumber(std::string_view text, const format::NumberFormat& format,
                                                        std::string_view cellRef, ValueRow& values) const;
    [[gnu::noinline]] CellValue _readShownDate(std::string_view text, const format::NumberFormat& format,
                                               std::string_view cellRef) const;
    [[noreturn]] void _fail(std::string_view cellRef, const std::string& what) const;

    Context _context;
    std::string _partName;
    const WorkbookSink& _sheets;
};

}  // namespace kelvo
