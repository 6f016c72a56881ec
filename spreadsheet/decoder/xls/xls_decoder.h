#pragma once

#include <memory>
#include <string_view>

#include "kelvo/ordered_map.h"
#include "spreadsheet/decoder/row_sink.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "spreadsheet/decoder/xls/workbook_globals.h"

namespace kelvo {

// Reads binary workbooks (.xls: BIFF8 of Excel 97 and later, BIFF5 of Excel 5 and 95), all inside the
// constructor: the workbook stream out of its compound document (container.h), the workbook globals
// (workbook_globals.h), then every worksheet (sheet.h), in that order. Afterwards the decoder only
// serves its tables or sheets.
class XlsDecoder : public SpreadsheetDecoder {
public:
    // `file` holds the bytes of a whole compound document; they are needed only during construction.
    explicit XlsDecoder(std::string_view file, Output output = Output::tables);

    OrderedMap<Sheet> releaseSheets() override;

    // The globals that the style entries of the tables point into; they live as long as the decoder.
    const XlsWorkbookGlobals& globals() const noexcept { return *_globals; }

private:
    Output _output;
    std::unique_ptr<XlsWorkbookGlobals> _globals;
    OrderedMap<Sheet> _sheets;  // with the sheets output
};

}  // namespace kelvo
