#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "core/zip_archive.h"
#include "spreadsheet/decoder/cell_style.h"
#include "spreadsheet/decoder/number_format.h"
#include "spreadsheet/decoder/xlsx/theme.h"

namespace kelvo {

// What the cells of a workbook take from its styles part, built once: the number format of each
// cell-format record (and how a number is read under it), the custom format codes, the indexed
// colour palette, the background of each fill, and the colours of each record. Never changed
// afterwards: decoded tables point at its cell styles.
class XlsxStyles {
public:
    // No styles part: no records, the default palette.
    XlsxStyles();
    // Built from the document element of the styles part; `part` names it in errors. Theme colours
    // are those of `theme`.
    XlsxStyles(pugi::xml_node styleSheet, const std::string& part, const XlsxTheme& theme = XlsxTheme());
    // The styles part that the relationship target `target` of the part `source` names, when there is
    // one in the archive.
    static XlsxStyles read(const ZipArchive& archive, const std::optional<std::string>& target,
                           const XlsxTheme& theme = XlsxTheme(), std::string_view source = kXlsxWorkbookPart);
    // The styles part's text, for tests and tools; `part` names it in errors.
    static XlsxStyles parse(std::string text, const std::string& part, const XlsxTheme& theme = XlsxTheme());

    // Number format id of each cell-format record, by the record's index.
    const std::vector<std::int64_t>& numberFormats() const noexcept { return _numberFormats; }
    // Format code of each custom number format, by id ("null" when a record has no code).
    const std::map<std::int64_t, std::string>& formatCodes() const noexcept { return _formatCodes; }
    // The indexed colour palette, by colour index.
    const std::vector<std::string>& palette() const noexcept { return _palette; }
    // The background colour text of each fill, by fill id.
    const std::vector<std::string>& fillBackgrounds() const noexcept { return _fillBackgrounds; }
    // The colours of each cell-format record, by the record's index; none without cellStyleXfs.
    const std::vector<CellStyle>& cellStyles() const noexcept { return _cellStyles; }

    // How a number is read under the record `record` (< numberFormats().size()).
    NumberKind numberKind(std::size_t record) const noexcept { return _numberKinds[record]; }
    // The number kind of a format id, by its custom code or as a built-in format.
    NumberKind numberKindOf(std::int64_t formatId) const;

private:
    void _readNumberFormatIds(pugi::xml_node styleSheet, const std::string& part);
    void _readFormatCodes(pugi::xml_node styleSheet, const std::string& part);
    void _readPalette(pugi::xml_node styleSheet);
    void _readFills(pugi::xml_node styleSheet, const XlsxTheme& theme);
    std::string _backgroundOf(pugi::xml_node fill, const XlsxTheme& theme) const;
    std::optional<std::string> _colourOf(pugi::xml_node colour, const XlsxTheme& theme) const;
    void _readCellStyles(pugi::xml_node styleSheet);

    std::vector<std::int64_t> _numberFormats;
    std::map<std::int64_t, std::string> _formatCodes;
    std::vector<std::string> _palette;
    std::vector<std::string> _fillBackgrounds;
    std::vector<CellStyle> _cellStyles;
    std::vector<NumberKind> _numberKinds;  // parallel to _numberFormats
};

}  // namespace kelvo
