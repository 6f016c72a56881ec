#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/xml_document.h"
#include "core/xml_scanner.h"
#include "kelvo/ordered_map.h"
#include "spreadsheet/decoder/row_converter.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"

namespace kelvo {

// Reads Office Open XML workbooks (XLSX, XLSM): the package relationships, the styles part, the
// shared strings and every worksheet, all inside the constructor. Afterwards the decoder only
// serves its tables and the lookup tables it built from the styles part.
class XlsxDecoder : public SpreadsheetDecoder {
public:
    // How the parts that grow with the workbook (worksheets, shared strings) are read: streamed through
    // XmlScanner, or as document trees. Streaming gives the same tables and the same errors; a part
    // that the scanner leaves to the tree reading is read as a tree either way. Streamed parts of a
    // megabyte or more are inflated on a second thread (the first sheet's worksheet whole, while the
    // shared strings are read), and the rows of a worksheet of several megabytes are read in
    // stretches on several threads. streamedInSmallSlices inflates every part a few bytes at a time
    // and reads every worksheet in stretches of a few bytes, to show that where the pieces and the
    // stretches end never matters.
    enum class PartReading : std::uint8_t { streamed, tree, streamedInSmallSlices };

    explicit XlsxDecoder(ZipArchive archive, PartReading reading = PartReading::streamed,
                         Output output = Output::tables);

    // With the sheets output, each worksheet's rows are turned into sheet rows as they are read.
    OrderedMap<Sheet> releaseSheets() override;

    // Relationship id -> worksheet target, as written, in the order of the relationships part.
    const OrderedMap<std::string>& getSheetTargets() const noexcept { return sheetTargets; }
    // The "Target" of the last styles / shared-strings relationship, as written.
    const std::optional<std::string>& getStylesPath() const noexcept { return stylesPath; }
    const std::optional<std::string>& getSharedStringsPath() const noexcept { return sharedStringsPath; }
    // Number format id of each cell-format record, by the record's index.
    const std::vector<std::int64_t>& getXfNumberFormats() const noexcept { return xfNumberFormats; }
    // Format code of each custom number format, by id ("null" when a record has no code).
    const std::map<std::int64_t, std::string>& getNumberFormatCodes() const noexcept { return numberFormatCodes; }
    // The indexed colour palette, by colour index.
    const std::vector<std::string>& getColorPalette() const noexcept { return colorPalette; }
    // One background colour text per pattern fill that gives one (see _parsePatternFills).
    const std::vector<std::string>& getFillBackgrounds() const noexcept { return fillBackgrounds; }
    // The colours of each cell-format record, by the record's index; the tables point into it.
    const std::vector<CellStyle>& getCellStyles() const noexcept { return cellStyles; }
    const std::vector<std::string>& getSharedStringTable() const noexcept { return sharedStringTable; }

private:
    // How the number path reads a value, decided once per cell-format record from its format.
    enum class NumberKind : std::uint8_t { number, oneDecimal, text, date, time };

    void _parseRelations();
    void _parseFormattingIndexes();
    void _parseNumberFormatting();
    void _parseColors();
    void _parsePatternFills();
    void _parseCellStyleDefinitions();
    std::int64_t _getColorIndex(pugi::xml_node xf) const;

    // The worksheet part of the first sheet, when it is big, is inflated whole on a second thread
    // while the shared strings are read: only its stored bytes are taken from the archive here.
    // Anything amiss is left for the reading in order to meet.
    void _prefetchFirstWorksheet();
    std::optional<std::string> _firstWorksheetPart() const;
    struct Prefetch {
        std::string name;
        // The memory the part is inflated into, not cleared first: the first thread maps its pages
        // from the end back while it would otherwise wait. The text is the part without a byte-order
        // mark, once done.
        FileBytes bytes;
        std::string_view text;
        std::exception_ptr failure;
        std::atomic<bool> done{false};
        std::thread thread;
        ~Prefetch() {
            if (thread.joinable()) thread.join();
        }
    };

    void _parseSharedStrings();
    std::string _parseSharedString(pugi::xml_node si);  // also the "is" of an inline string
    // Reads the shared strings without a tree; false when the part needs one (see XmlScanner).
    // `partBytes` is the size of the whole part.
    bool _streamSharedStrings(XmlScanner& scanner, std::size_t partBytes);

    void _parseContent();
    void _parseTable(pugi::xml_node sheet);

    // What one reading of a worksheet's rows keeps as it goes. The rows of a big part are read in
    // stretches on several threads, each stretch with a reading of its own (see _readStretches), so
    // the steps that read rows change nothing but their reading.
    struct RowReading {
        SpreadsheetTable table;
        // A stretch does not know how many rows come before it: it stores its rows one after the
        // other, and where each one goes: its row number less one, or -1 for a row without values
        // (which keeps one place, wherever it stands).
        bool inStretch = false;
        std::vector<std::int64_t> placements;
        std::int64_t tableCells = 0;   // cells stored in the rows
        std::int64_t cellsNeeded = 0;  // the most that tableCells and a cell's column came to (the cell limit)
        std::uint64_t textBytes = 0;   // bytes of text stored, booked against the budget once the part is read
        std::size_t rowWidthHint = 0;  // cells of the last row stored
        // A row or cell error, kept until the whole part is known to be well formed, as a parse error
        // anywhere in the part comes first.
        std::exception_ptr failure;
        // With the sheets output, each row is turned into a sheet row as it is stored, on the thread
        // that reads it, and table.tableRows stays empty: these take its place.
        bool convert = false;
        std::vector<Row> texts;
        std::vector<StyleRow> styles;
        RowConverter converter;
        ValueRow rowValues;  // the row being read
        CellStyleRow rowStyles;
        // Reused by the streamed reading: decoded attribute values, element texts, the open elements.
        std::string rowRefScratch, refScratch, typeScratch, styleScratch, valueScratch, inlineScratch;
        std::string pieceScratch, decodeScratch;
        std::vector<std::uint8_t> roles;

        // The rows stored so far, with or without values.
        std::size_t rowCount() const noexcept { return convert ? texts.size() : table.tableRows.size(); }
        // Empty places up to `size` rows, before a row with values further down.
        void addPlacesUpTo(std::size_t size);
        // One more row's place, empty.
        void addPlace();
        // Empties rowValues and rowStyles for the next row.
        void startRow();
    };
    // How a stretch of rows ended.
    enum class StretchEnd : std::uint8_t { atBoundary, sheetDataEnd, unsupported, cancelled, failed };

    // Reads the worksheet part `_partName`: streamed, or from a tree when the part is one that the
    // scanner leaves to the tree reading.
    RowReading _readWorksheet();
    RowReading _newReading() const;
    void _readWorksheetTree(XmlDocument& document, RowReading& reading);
    static xml::NamedNodeRange _findRows(pugi::xml_node sheetData) noexcept;
    void _parseRow(pugi::xml_node row, RowReading& reading);
    static xml::NamedNodeRange _findCells(pugi::xml_node row) noexcept;
    std::int64_t _getRowNumber(std::optional<std::string_view> rowRef) const;
    void _parseCell(pugi::xml_node cell, RowReading& reading, ValueRow& values, CellStyleRow& styles);
    std::int64_t _getCellNumber(std::optional<std::string_view> cellRef) const;
    // The element's direct text children joined, each "\r\n" as "\n". A view into the tree, or into a
    // scratch text that the next call reuses.
    std::string_view _parseValue(pugi::xml_node element);

    // What the cell rules read of one "c" element, however it was parsed. Views stay valid until the
    // next cell is read.
    struct CellFields {
        std::optional<std::string_view> ref;    // the first "r" attribute
        std::optional<std::string_view> type;   // the first "t" attribute
        std::optional<std::string_view> style;  // the first "s" attribute
        bool hasChildNodes = false;
        bool hasValue = false;  // a "v" child; value holds the text of the first one
        std::string_view value;
        bool hasFormula = false;  // an "f" child
        // Read for inline strings only: a "t" element anywhere below the cell, and the text of the
        // first "is" child (empty without one).
        bool hasTextElement = false;
        std::string_view inlineText;
    };
    void _storeCell(const CellFields& cell, RowReading& reading, ValueRow& values, CellStyleRow& styles) const;
    void _storeRow(std::optional<std::string_view> rowRef, ValueRow& values, CellStyleRow& styles,
                   RowReading& reading) const;

    // The streamed reading of a worksheet; each returns false when the part needs the tree reading.
    bool _streamWorksheet(XmlScanner& scanner, RowReading& reading, std::size_t partBytes);
    bool _streamSheetData(XmlScanner& scanner, RowReading& reading, std::size_t partBytes);
    // Reads the rows of sheetData (open at `depth`) from where the scanner stands, up to the first
    // "<row" at or after `boundary` (see XmlScanner::findStartTag) or to the end of sheetData.
    StretchEnd _streamRows(XmlScanner& scanner, RowReading& reading, std::size_t depth, std::size_t boundary,
                           const std::atomic<bool>* cancelled = nullptr) const;
    // Reads the rows in stretches of `stretchBytes` on several threads and joins the stretches in
    // order for as long as each starts where the one before ended. True when that took the reading
    // to the end of sheetData; false leaves the scanner after the last stretch joined, to read on.
    bool _readStretches(XmlScanner& scanner, RowReading& reading, std::size_t partBytes, std::size_t stretchBytes,
                        std::size_t threads);
    // Whether the reading can take over a stretch's rows and counts without passing a limit.
    bool _canJoin(const RowReading& reading, const RowReading& stretch) const noexcept;
    static void _joinRows(RowReading& reading, RowReading& stretch);
    bool _streamRow(XmlScanner& scanner, RowReading& reading) const;
    bool _streamCell(XmlScanner& scanner, CellFields& cell, RowReading& reading) const;
    // The cell's fields reset, and those of its start tag's attributes read.
    static void _readCellAttributes(const XmlScanner& scanner, CellFields& cell, RowReading& reading);

    // The styles part, parsed on first use and shared by the styles steps; the null node when the
    // package has none.
    pugi::xml_node _findStylesPart();
    // The entry "xl/<target>", or "<target>" without its "/" for an absolute part name.
    static std::string _partNameOf(const std::string& target);
    std::optional<XmlDocument> _readPart(const std::string& name) const;
    // Streams the part `name` into `read` (which answers whether the scan served it), inflating it on
    // a second thread when it is big and no worksheet is being inflated there already. Gives the
    // part's text when the scan did not serve it, for the tree reading; no value when the scan served
    // it, or when the archive has no such part.
    std::optional<std::string> _streamPart(const std::string& name,
                                           const std::function<bool(XmlScanner&, std::size_t)>& read);
    void _resolveNumberKinds();
    NumberKind _numberKindOf(std::int64_t formatId) const;
    CellValue _readNumber(std::string_view text, NumberKind kind, std::string_view cellRef) const;
    [[noreturn]] void _fail(std::string_view cellRef, const std::string& what) const;

    std::vector<std::int64_t> xfNumberFormats;
    std::map<std::int64_t, std::string> numberFormatCodes;
    std::vector<std::string> sharedStringTable;
    // With the sheets output: whether each shared string needs cleaning. Found once per string rather
    // than once per cell that uses it, and before the worksheet's rows are read.
    std::vector<bool> _sharedStringNeedsCleaning;
    OrderedMap<std::string> sheetTargets;
    std::vector<std::string> colorPalette;
    std::vector<std::string> fillBackgrounds;
    // Filled once and never resized afterwards: table style entries point at its elements.
    std::vector<CellStyle> cellStyles;
    std::optional<std::string> stylesPath;
    std::optional<std::string> sharedStringsPath;

    PartReading _reading;
    Output _output;
    std::unique_ptr<Prefetch> _prefetch;
    OrderedMap<Sheet> _sheets;  // with the sheets output
    std::optional<XmlDocument> _stylesDocument;
    bool _stylesLookedUp = false;
    std::vector<NumberKind> _xfNumberKinds;  // parallel to xfNumberFormats
    std::string _partName;                   // the worksheet being read, for error messages
    std::string _textScratch;                // reused by the per-cell text reads of the trees
    // Reused by the streamed reading of the shared strings.
    std::string _pieceScratch, _decodeScratch;
};

}  // namespace kelvo
