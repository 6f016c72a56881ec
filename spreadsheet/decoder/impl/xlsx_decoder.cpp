/*
 * Refuses every workbook by throwing from the constructor.
 */
#include "spreadsheet/decoder/impl/xlsx_decoder.h"

#include <stdexcept>

namespace kelvo {

XlsxDecoder::XlsxDecoder(ZipArchive archive) : SpreadsheetDecoder(std::move(archive)) {
    // The base is already built, so unwinding destroys it.
    throw std::runtime_error("XLSX workbooks cannot be read yet");
}

}  // namespace kelvo
