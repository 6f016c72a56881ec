#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace kelvo {

// What a decoder stores for one cell: nothing (an empty cell), text, a whole number, a real number
// or a truth value. Dates and times are stored as text.
using CellValue = std::variant<std::monostate, std::string, std::int64_t, double, bool>;

inline bool isNothing(const CellValue& value) noexcept { return std::holds_alternative<std::monostate>(value); }

}  // namespace kelvo
