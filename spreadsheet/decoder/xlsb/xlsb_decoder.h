#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/zip_archive.h"
#include "kelvo/ordered_map.h"
#include "spreadsheet/decoder/row_sink.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "spreadsheet/decoder/xlsb/sheet.h"
#include "spreadsheet/decoder/xlsb/styles.h"
#include "spreadsheet/decoder/xlsb/workbook.h"

namespace kelvo {

// The workbook part of a binary workbook package.
inline constexpr std::string_view kXlsbWorkbookPart = "xl/workbook.bin";

// Reads binary workbooks (.xlsb: the XLSX package with BIFF12 records in its parts), all inside the
// constructor: the package relationships and theme (as for XLSX), the workbook part (workbook.h), the
// styles (styles.h), the shared strings (shared_strings.h) and every worksheet (sheet.h), in that
// order, each sheet handed to the WorkbookSink as it is read. Chart, dialog and macro sheets are
// left out, as in XLSX. Afterwards the decoder only keeps what the sheets' style entries point into.
class XlsbDecoder : public SpreadsheetDecoder {
public:
    XlsbDecoder(ZipArchive archive, WorkbookSink& sheets, const detail::ReadTuning& tuning = {},
                const ReadOptions& options = {});

    // The styles that the style entries of the tables point into; they live as long as the decoder.
    const XlsbStyles& styles() const noexcept { return *_styles; }
    // The sheets as the workbook part lists them, hidden ones and those left out included.
    const std::vector<XlsbSheetEntry>& sheetEntries() const noexcept { return _sheetEntries; }
    // The layout of each worksheet read, by sheet name.
    const OrderedMap<XlsbSheetLayout>& layouts() const noexcept { return _layouts; }

private:
    std::unique_ptr<XlsbStyles> _styles;
    std::vector<XlsbSheetEntry> _sheetEntries;
    OrderedMap<XlsbSheetLayout> _layouts;
};

}  // namespace kelvo
