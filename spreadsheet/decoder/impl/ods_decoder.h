#pragma once

#include "spreadsheet/decoder/spreadsheet_decoder.h"

namespace kelvo {

// Reads OpenDocument spreadsheets.
class OdsDecoder : public SpreadsheetDecoder {
public:
    explicit OdsDecoder(ZipArchive archive);
};

}  // namespace kelvo
