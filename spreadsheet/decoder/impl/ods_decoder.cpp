#include "spreadsheet/decoder/impl/ods_decoder.h"

#include <stdexcept>

namespace kelvo {

OdsDecoder::OdsDecoder(ZipArchive archive) : SpreadsheetDecoder(std::move(archive)) {
    throw std::runtime_error("ODS workbooks cannot be read yet");
}

}  // namespace kelvo
