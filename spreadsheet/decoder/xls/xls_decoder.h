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
// (workbook_globals.h), then every worksheet (sheet.h), in that order, each sheet handed to the
// WorkbookSink as it is read. Afterwards the decoder only keeps what the sheets' style entries point
// into.
class XlsDecoder : public SpreadsheetDecoder {
public:
    // `file` holds the bytes of a whole compound document; they are needed only during construction.
    XlsDecoder(std::string_view file, WorkbookSink& sheets, const detail::ReadTuning& tuning = {},
               const ReadOptions& options = {});

    // The globals that the style entries of the tables point into; they live as long as the decoder.
    const XlsWorkbookGlobals& globals() const noexcept { return *_globals; }

private:
    std::unique_ptr<XlsWorkbookGlobals> _globals;
};

}  // namespace kelvo
