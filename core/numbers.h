#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvo {

// A numeric cell value as read from a workbook: a whole number or a real number.
using Number = std::variant<std::int64_t, double>;

// Reads a value text. An optional sign and decimal digits give a whole number; decimal
// notation with a fraction and/or an exponent ("1.5", "-2e3", ".5", "5.", "1.5E-3") gives a
// real number. A whole number that does not fit in 64 bits is read as a real number.
// Reals beyond the double range become +-Infinity, those below its smallest step +-0.
// Throws std::runtime_error naming the text for anything else: empty text, blanks
// around the number, hexadecimal, "NaN", "Infinity".
Number parseNumber(std::string_view text);

// Reads an optional sign and decimal digits that fit in 64 bits, nothing else.
std::optional<std::int64_t> parseInteger(std::string_view text);

// ECMAScript's Number-to-String conversion: shortest round-trip digits, plain notation
// for 1e-7 < |x| < 1e21, exponent notation ("1e+21", "1.5e-7") otherwise, "0" for
// either zero, "NaN", "Infinity", "-Infinity".
std::string numberToText(double value);

// The cell text of a real number: numberToText, with ".0" appended to a plain-notation
// result without fraction ("3.0"); negative zero gives "-0.0".
std::string realToCellText(double value);

// An optional "-" and up to 18 digits, which always fit in 64 bits: nearly every value and index
// text of a workbook, read here without the general number grammar. Always inlined: the cell loops
// depend on it, and the compiler's own choice flips with the size of the code around them.
[[gnu::always_inline]] inline std::optional<std::int64_t> shortWhole(std::string_view text) noexcept {
    const std::size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == first || text.size() - first > 18) return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t at = first; at < text.size(); ++at) {
        const unsigned digit = static_cast<unsigned char>(text[at]) - unsigned{'0'};
        if (digit > 9) return std::nullopt;
        value = value * 10 + digit;
    }
    return first == 1 ? -value : value;
}

// Decimal digits of a whole number, with "-" when negative.
std::string wholeToText(std::int64_t value);

}  // namespace kelvo
