/*
 * Loads what the sheets share, then reads the sheets one by one in workbook order. Styles and
 * shared strings must be ready first, because each sheet's context refers to them. After each
 * sheet its cells and text are booked, so the next context carries what is left of the budgets.
 */
#include "spreadsheet/decoder/xlsb/xlsb_decoder.h"

#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "core/cell_text.h"
#include "core/failure.h"
#include "spreadsheet/decoder/xlsb/shared_strings.h"
#include "spreadsheet/decoder/xlsx/package.h"
#include "spreadsheet/decoder/xlsx/theme.h"

namespace kelvo {
namespace {

// Hidden rows are listed singly but handed on as ranges, so row 7 becomes {7, 7}.
SheetLayout frameLayout(const XlsbSheetLayout& layout, bool hidden) {
    SheetLayout frame;
    frame.hidden = hidden;
    for (const std::uint32_t row : layout.hiddenRows) frame.hiddenRows.push_back({row, row});
    for (const auto& [first, last] : layout.hiddenColumns) frame.hiddenColumns.push_back({first, last});
    // The order of the fields changes here: rows 2 to 4 by columns 1 to 3 become {2, 1, 4, 3},
    // first corner and then last.
    for (const XlsbRange& range : layout.merged)
        frame.merged.push_back({range.firstRow, range.firstColumn, range.lastRow, range.lastColumn});
    return frame;
}

}  // namespace

XlsbDecoder::XlsbDecoder(ZipArchive archive, WorkbookSink& given, const detail::ReadTuning&, const ReadOptions& options)
    : SpreadsheetDecoder(options) {
    WorkbookSink& sheets = _sheetsFor(given);
    // Giving the workbook part keeps the reading from searching the package for an XLSX one.
    const XlsxRelationships relationships = XlsxRelationships::read(archive, kXlsbWorkbookPart);
    const XlsxTheme theme = XlsxTheme::read(archive, relationships.themeTarget);
    // These empty styles remain when the package names no styles part or does not contain it, so
    // _styles can always be dereferenced below.
    _styles = std::make_unique<XlsbStyles>();
    if (relationships.stylesTarget) {
        const std::string partName = xlsxPartName(*relationships.stylesTarget);
        if (std::optional<std::string> part = archive.read(partName))
            _styles = std::make_unique<XlsbStyles>(*part, partName, theme);
    }
    // Declared outside the loop because every sheet's context points at it, and built only once
    // _styles has its final value.
    std::optional<ShownFormats> shown;
    if (_options.values == CellValues::shown) {
        shown.emplace(_styles->formatIds(), _styles->formatCodes());
        _warn(shown->problems());
    }
    // Stays empty without a shared strings part; a cell that refers to a shared string then fails
    // as beyond the table.
    StringTable sharedStrings;
    if (relationships.sharedStringsTarget) {
        const std::string partName = xlsxPartName(*relationships.sharedStringsTarget);
        if (std::optional<std::string> part = archive.read(partName))
            sharedStrings = readXlsbSharedStrings(*part, partName);
    }
    std::vector<bool> sharedStringClean;
    // A new sink is asked whether it wants clean texts. If so, each string is checked once here,
    // at the same index as in the table, however many cells use it; if not, the flags stay empty.
    if (sheets.newRows()->wantsCleanTexts()) {
        sharedStringClean.reserve(sharedStrings.size());
        for (std::size_t i = 0; i < sharedStrings.size(); ++i)
            sharedStringClean.push_back(!needsCleaning(sharedStrings[i]));
    }
    const std::string workbookPart(kXlsbWorkbookPart);
    const XlsbWorkbook workbook = XlsbWorkbook::read(archive.readRequired(workbookPart), workbookPart);
    _sheetEntries = workbook.sheets;
    // Each worksheet part is read once at most: sheets that share a part would let a small file make
    // work without end.
    std::set<std::string> partsRead;
    for (const XlsbSheetEntry& entry : workbook.sheets) {
        if (!entry.relationshipId)
            throw std::runtime_error(workbookPart + ": sheet '" + entry.name + "' without a relationship id");
        // Chart, dialog and macro sheets, and sheets whose relationship is missing, hold no cells to
        // read: the other sheets read as if they were not there.
        const std::string* target = relationships.sheetTargets.find(*entry.relationshipId);
        if (target == nullptr) continue;
        // Hidden and very hidden sheets are treated alike. The test comes before the part is noted
        // as read, so a skipped sheet does not claim its part.
        if (_skipsSheet(entry.state != XlsbSheetState::visible)) continue;
        const std::string partName = xlsxPartName(*target);
        if (!partsRead.insert(partName).second) {
            throw std::runtime_error(workbookPart + ": sheet '" + entry.name + "' names the worksheet part '" +
                                     partName + "' of an earlier sheet");
        }
        std::optional<std::string> part = archive.read(partName);
        // A missing worksheet part is an error, unlike missing styles or shared strings.
        if (!part) throw std::runtime_error("missing worksheet part '" + partName + "' of sheet '" + entry.name + "'");
        whileReading("sheet '" + entry.name + "' (" + partName + ")", [&] {
            // The context is made anew for each sheet, since the cells spent and the text room
            // change after every one.
            XlsbSheetRows rows = readXlsbSheet({*_styles, sharedStrings, sharedStringClean, workbook.dates, _cellsSpent,
                                                _textRoom(), shown ? &*shown : nullptr},
                                               *part, partName, sheets);
            // Nothing below needs the part's bytes, so their memory is released before the sheet
            // is added.
            part.reset();
            // The same distinct name goes to the sink and to _layouts, so that the two can be
            // matched.
            const std::string name = _distinctSheetName(entry.name);
            const std::int64_t cells =
                _addSheet(sheets, name, std::move(rows.rows), rows.table.usedRows, rows.table.usedColumns,
                          _wantsLayout() ? frameLayout(rows.layout, false) : SheetLayout());
            _spendCells(cells);
            _spendText(rows.textBytes);
            // The layout is moved away last, because frameLayout still reads it above.
            _layouts.put(name, std::move(rows.layout));
        });
    }
}

}  // namespace kelvo
