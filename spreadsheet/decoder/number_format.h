#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/date_time.h"
#include "core/numbers.h"
#include "spreadsheet/decoder/cell_value.h"

namespace kelvo {

// How the number of a cell is read under its number format. Workbook formats that store a number
// with a format id (a code of their own or a built-in one) share these rules, so that the same
// cell gives the same text from each of them.
enum class NumberKind : std::uint8_t { number, oneDecimal, text, date, time };

// The kind of the format `formatId`, whose custom code is `code` (nullptr when the workbook
// defines none for that id). Decided once per format, never per cell. A few codes are known
// ("General", "0.0", "@", "dd/mm/yy", "dd/mm/yyyy", "hh:mm:ss", any with "#0"); then the first
// section of the code, without its literal text and bracketed parts, decides: an elapsed time ([h],
// [mm], [ss]) is a number, d, y or an m that is not minutes (beside h or s) a date, h or s a time.
// Any other code, and no code, leaves it to the built-in id.
NumberKind numberKindOf(std::int64_t formatId, const std::string* code);

// A number text as read from a workbook: whole when it is one, without the general grammar for
// the usual short ones. Throws std::runtime_error naming a text that is not a number.
inline Number numberOf(std::string_view text) {
    if (std::optional<std::int64_t> value = shortWhole(text)) return *value;
    return parseNumber(text);
}

inline CellValue toCellValue(const Number& number) {
    if (const auto* whole = std::get_if<std::int64_t>(&number)) return *whole;
    return std::get<double>(number);
}

// The value of a cell whose number text is `text`, read under `kind`: the number itself, the text
// as written, a date or time text, or a number shown with one decimal. Throws std::runtime_error
// for a text that is not a number and for a date beyond the calendar's range. Serial dates count
// from the start of `dates`.
CellValue numberCellValue(std::string_view text, NumberKind kind, DateSystem dates = DateSystem::from1900);

}  // namespace kelvo
