#include "spreadsheet/decoder/unsupported_format_error.h"

namespace kelvo {

UnsupportedFormatError::UnsupportedFormatError() : Error(ErrorCode::unsupportedFormat, kMessage) {}

}  // namespace kelvo
