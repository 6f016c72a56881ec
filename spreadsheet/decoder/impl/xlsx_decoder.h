#pragma once

#include "spreadsheet/decoder/spreadsheet_decoder.h"

namespace kelvo {

// Reads Office Open XML workbooks (XLSX, XLSM).
class XlsxDecoder : public SpreadsheetDecoder {
public:
    explicit XlsxDecoder(ZipArchive archive);
};

}  // namespace kelvo
