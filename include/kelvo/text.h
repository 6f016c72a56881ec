#pragma once

// Text helpers of the workbook model: grapheme ranges, Unicode case mappings, digit checks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// The text before its last "."; the whole text when it holds none.
std::string beforeLast(std::string_view text);

// The user-perceived characters (extended grapheme clusters) from start up to, not including, end;
// to the end of the text without end. A start at or past the end gives ""; an end past the end
// stops there. A negative start or an end below start throws std::out_of_range.
std::string getRange(std::string_view text, std::int64_t start, std::optional<std::int64_t> end = {});

// Equal after both are lower-cased by the locale-independent Unicode mapping.
bool equalsIgnoreCase(std::string_view text, std::string_view other);

// Locale-independent full Unicode case mappings ("ß" upper-cases to "SS").
std::string toUpperCase(std::string_view text);
std::string toLowerCase(std::string_view text);

// One or more of the digits 0 to 9 and nothing else.
bool isInteger(std::string_view text) noexcept;

}  // namespace kelvo
