#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/ordered_map.h"
#include "core/xml_document.h"
#include "core/xml_scanner.h"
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
    // megabyte or more are inflated on a second thread while they are scanned; streamedInSmallSlices
    // does so for every part, a few bytes at a time, to show that where the pieces end never matters.
    enum class PartReading : std::uint8_t { streamed, tree, streamedInSmallSlices };

    explicit XlsxDecoder(ZipArchive archive, PartReading reading = PartReading::streamed);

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

    void _parseSharedStrings();
    std::string _parseSharedString(pugi::xml_node si);  // also the "is" of an inline string
    // Reads the shared strings without a tree; false when the part needs one (see XmlScanner).
    // `partBytes` is the size of the whole part.
    bool _streamSharedStrings(XmlScanner& scanner, std::size_t partBytes);

    void _parseContent();
    void _parseTable(pugi::xml_node sheet);
    // Fills the table from the worksheet part `_partName`: streamed, or from a tree when the part is
    // one that the scanner leaves to the tree reading.
    void _readWorksheet(SpreadsheetTable& table);
    void _readWorksheetTree(XmlDocument& document, SpreadsheetTable& table);
    static xml::NamedNodeRange _findRows(pugi::xml_node sheetData) noexcept;
    void _parseRow(pugi::xml_node row, SpreadsheetTable& table);
    static xml::NamedNodeRange _findCells(pugi::xml_node row) noexcept;
    std::int64_t _getRowNumber(std::optional<std::string_view> rowRef) const;
    void _parseCell(pugi::xml_node cell, SpreadsheetTable& table, ValueRow& values, CellStyleRow& styles);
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
    void _storeCell(const CellFields& cell, SpreadsheetTable& table, ValueRow& values, CellStyleRow& styles);
    void _storeRow(std::optional<std::string_view> rowRef, ValueRow& values, CellStyleRow& styles,
                   SpreadsheetTable& table);

    // The streamed reading of a worksheet; each returns false when the part needs the tree reading.
    // A cell or row error is kept until the whole part is known to be well formed, as a parse error
    // anywhere in the part comes first.
    bool _streamWorksheet(XmlScanner& scanner, SpreadsheetTable& table);
    bool _streamSheetData(XmlScanner& scanner, SpreadsheetTable& table, std::exception_ptr& failure);
    bool _streamRow(XmlScanner& scanner, SpreadsheetTable& table);
    bool _streamCell(XmlScanner& scanner, CellFields& cell);

    // The styles part, parsed on first use and shared by the styles steps; the null node when the
    // package has none.
    pugi::xml_node _findStylesPart();
    // The entry "xl/<target>", or "<target>" without its "/" for an absolute part name.
    static std::string _partNameOf(const std::string& target);
    std::optional<XmlDocument> _readPart(const std::string& name) const;
    // Streams the part `name` into `read` (which answers whether the scan served it), inflating it on
    // a second thread when it is big. Gives the part's text when the scan did not serve it, for the
    // tree reading; no value when the scan served it, or when the archive has no such part.
    std::optional<std::string> _streamPart(const std::string& name,
                                           const std::function<bool(XmlScanner&, std::size_t)>& read);
    void _resolveNumberKinds();
    NumberKind _numberKindOf(std::int64_t formatId) const;
    CellValue _readNumber(std::string_view text, NumberKind kind, std::string_view cellRef) const;
    [[noreturn]] void _fail(std::string_view cellRef, const std::string& what) const;

    std::vector<std::int64_t> xfNumberFormats;
    std::map<std::int64_t, std::string> numberFormatCodes;
    std::vector<std::string> sharedStringTable;
    OrderedMap<std::string> sheetTargets;
    std::vector<std::string> colorPalette;
    std::vector<std::string> fillBackgrounds;
    // Filled once and never resized afterwards: table style entries point at its elements.
    std::vector<CellStyle> cellStyles;
    std::optional<std::string> stylesPath;
    std::optional<std::string> sharedStringsPath;

    PartReading _reading;
    std::optional<XmlDocument> _stylesDocument;
    bool _stylesLookedUp = false;
    std::vector<NumberKind> _xfNumberKinds;  // parallel to xfNumberFormats
    std::string _partName;                   // the worksheet being read, for error messages
    std::string _textScratch;                // reused by the per-cell text reads
    // Reused by the streamed reading: decoded attribute values, element texts, the open elements.
    std::string _rowRefScratch, _refScratch, _typeScratch, _styleScratch, _valueScratch, _inlineScratch;
    std::string _pieceScratch, _decodeScratch;
    std::vector<std::uint8_t> _roles;
    std::size_t _rowWidthHint = 0;           // cells of the last row stored
    std::int64_t _tableCells = 0;            // cells stored in the rows of the sheet being read
};

}  // namespace kelvo
