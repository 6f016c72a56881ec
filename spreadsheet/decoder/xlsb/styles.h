#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/decoder/cell_style.h"
#include "spreadsheet/decoder/number_format.h"
#include "spreadsheet/decoder/xlsx/theme.h"

namespace kelvo {

// What the cells take from the styles part (styles.bin), built once: how a number is read under
// each cell format (BrtXF between BrtBeginCellXFs and BrtEndCellXFs) and the colours it shows,
// from the custom format codes (BrtFmt), the fills (BrtFill) and the palette (BrtIndexedColor) with
// the theme's colours. The rules are those of the XLSX styles part, so that the same workbook gives
// the same texts and backgrounds in both formats. Never changed afterwards: decoded tables point at
// its cell styles.
class XlsbStyles {
public:
    // No styles part: no cell formats, the default palette.
    XlsbStyles();
    // Throws std::runtime_error naming the part and record for records that run past the part or
    // fields past their record.
    XlsbStyles(std::string_view part, const std::string& partName, const XlsxTheme& theme = XlsxTheme());

    std::size_t xfCount() const noexcept { return _numberKinds.size(); }
    // The format id of each cell format, by its index.
    const std::vector<std::int64_t>& formatIds() const noexcept { return _formatIds; }
    // How a number is read under cell format `xf` (< xfCount()).
    NumberKind numberKind(std::size_t xf) const noexcept { return _numberKinds[xf]; }
    // The colours of cell format `xf` (< xfCount()): black on its fill's background.
    const CellStyle& cellStyle(std::size_t xf) const noexcept { return _cellStyles[xf]; }
    const std::vector<std::string>& palette() const noexcept { return _palette; }
    const std::map<std::int64_t, std::string>& formatCodes() const noexcept { return _formatCodes; }

private:
    std::vector<std::string> _palette;
    std::map<std::int64_t, std::string> _formatCodes;
    std::vector<NumberKind> _numberKinds;
    std::vector<std::int64_t> _formatIds;
    std::vector<CellStyle> _cellStyles;
};

}  // namespace kelvo
