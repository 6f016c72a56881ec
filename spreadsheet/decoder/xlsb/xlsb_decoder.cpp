#include "spreadsheet/decoder/xlsb/xlsb_decoder.h"

#include <set>
#include <stdexcept>
#include <utility>

#include "kelvo/sheet.h"
#include "spreadsheet/decoder/xlsb/shared_strings.h"
#include "spreadsheet/decoder/xlsx/package.h"
#include "spreadsheet/decoder/xlsx/theme.h"

namespace kelvo {
namespace {

constexpr std::string_view kRelationshipsPart = "xl/_rels/workbook.bin.rels";

}  // namespace

XlsbDecoder::XlsbDecoder(ZipArchive archive, Output output) : _output(output) {
    std::unique_ptr<RowSink> sinkKind;
    if (_output == Output::sheets) {
        sinkKind = std::make_unique<SheetSink>();
    } else {
        sinkKind = std::make_unique<TableSink>();
    }
    const XlsxRelationships relationships = XlsxRelationships::read(archive, kRelationshipsPart);
    const XlsxTheme theme = XlsxTheme::read(archive, relationships.themeTarget);
    _styles = std::make_unique<XlsbStyles>();
    if (relationships.stylesTarget) {
        const std::string partName = xlsxPartName(*relationships.stylesTarget);
        if (std::optional<std::string> part = archive.read(partName))
            _styles = std::make_unique<XlsbStyles>(*part, partName, theme);
    }
    std::vector<std::string> sharedStrings;
    if (relationships.sharedStringsTarget) {
        const std::string partName = xlsxPartName(*relationships.sharedStringsTarget);
        if (std::optional<std::string> part = archive.read(partName))
            sharedStrings = readXlsbSharedStrings(*part, partName);
    }
    std::vector<bool> sharedStringClean;
    if (sinkKind->wantsCleanTexts()) {
        sharedStringClean.reserve(sharedStrings.size());
        for (const std::string& text : sharedStrings) sharedStringClean.push_back(!Sheet::needsCleaning(text));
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
        const std::string partName = xlsxPartName(*target);
        if (!partsRead.insert(partName).second) {
            throw std::runtime_error(workbookPart + ": sheet '" + entry.name + "' names the worksheet part '" +
                                     partName + "' of an earlier sheet");
        }
        std::optional<std::string> part = archive.read(partName);
        if (!part) throw std::runtime_error("missing worksheet part '" + partName + "' of sheet '" + entry.name + "'");
        SpreadsheetTable& table = _tables.put(entry.name, SpreadsheetTable());
        XlsbSheetRows rows =
            readXlsbSheet({*_styles, sharedStrings, sharedStringClean, workbook.dates, _cellsSpent, _textRoom()}, *part,
                          partName, *sinkKind);
        part.reset();
        table = std::move(rows.table);
        if (std::optional<Sheet> sheet = rows.rows->finish(table)) _sheets.put(entry.name, std::move(*sheet));
        _spendCells(table.usedRows * table.usedColumns);
        _spendText(rows.textBytes);
        _layouts.put(entry.name, std::move(rows.layout));
    }
}

OrderedMap<Sheet> XlsbDecoder::releaseSheets() {
    if (_output != Output::sheets) return SpreadsheetDecoder::releaseSheets();
    _tables = {};
    return std::move(_sheets);
}

}  // namespace kelvo
