#pragma once

#include <string>
#include <string_view>

#include "core/string_table.h"

namespace kelvo {

// The texts of the shared strings part (sharedStrings.bin), by index: each BrtSSTItem's text, its
// rich-text and phonetic runs left out. The count that BrtBeginSst declares is only a hint, never
// trusted beyond what the part can hold. Throws std::runtime_error naming the part and record for
// records that run past the part, texts past their record, and run counts past it.
StringTable readXlsbSharedStrings(std::string_view part, const std::string& partName);

}  // namespace kelvo
