#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"

namespace kelvo {

// A sheet's visibility as the workbook part states it.
enum class XlsbSheetState : std::uint8_t { visible, hidden, veryHidden };

// A sheet as the workbook part lists it: its name (trimmed), the id of its relationship (no value
// for a sheet without one) and its visibility.
struct XlsbSheetEntry {
    std::string name;
    std::optional<std::string> relationshipId;
    XlsbSheetState state = XlsbSheetState::visible;
};

// What the cells take from the workbook part (xl/workbook.bin): the sheets in workbook order and
// where serial dates count from.
struct XlsbWorkbook {
    std::vector<XlsbSheetEntry> sheets;
    DateSystem dates = DateSystem::from1900;

    // Throws std::runtime_error naming the part and record for records that run past the part or
    // fields past their record.
    static XlsbWorkbook read(std::string_view part, const std::string& partName);
};

}  // namespace kelvo
