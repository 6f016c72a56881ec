/*
 * Converts between decimal text and 64-bit whole or double values, in both directions. On reading,
 * parseNumber first has the text checked against a strict decimal grammar, which also records the
 * text's shape. That shape then picks whole or real conversion and settles results that a double
 * cannot hold. On writing, both routines for doubles answer NaN, the infinities and zero
 * themselves and leave the rest to one shared digit layout. The functions share no state between
 * calls.
 */
#include "core/numbers.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace kelvo {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void throwInvalidNumber(std::string_view text) {
    std::string message = "Invalid number: '";
    message.append(text);
    message += '\'';
    throw std::runtime_error(message);
}

// Shape of a text that the decimal grammar accepted, enough to settle the cases
// from_chars reports as out of range.
struct DecimalShape {
    // Needed only when from_chars reports out of range and leaves no signed value; parseReal then
    // puts the sign on the infinity or zero it chose.
    bool negative = false;
    bool integerLiteral = false;  // no point and no exponent
    std::size_t numberStart = 0;  // after a leading '+', which from_chars does not take
    // "123.4" gives 3, "0.001" gives -2, and "0.001e5" gives -2 + 5 = 3. Only its sign is used, to
    // tell overflow from underflow.
    std::int64_t magnitude = 0;   // decimal exponent of the leading significant digit, plus one
};

// Checks [sign] (digits [. digits*] | . digits) [(e|E) [sign] digits] and nothing else.
bool scanDecimal(std::string_view s, DecimalShape& shape) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        shape.negative = s[i] == '-';
        shape.numberStart = s[i] == '+' ? 1 : 0;
        ++i;
    }
    const std::size_t integerStart = i;
    while (i < n && isDigit(s[i])) ++i;
    const std::size_t integerEnd = i;
    std::size_t fractionStart = i;
    std::size_t fractionEnd = i;
    bool hasPoint = false;
    if (i < n && s[i] == '.') {
        hasPoint = true;
        fractionStart = ++i;
        while (i < n && isDigit(s[i])) ++i;
        fractionEnd = i;
    }
    // At least one digit must stand on either side of the point, so "5." and ".5" pass while ".",
    // "+" and empty text fail.
    if (integerEnd == integerStart && fractionEnd == fractionStart) return false;

    bool hasExponent = false;
    bool exponentNegative = false;
    std::int64_t exponent = 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        hasExponent = true;
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) {
            exponentNegative = s[i] == '-';
            ++i;
        }
        const std::size_t exponentStart = i;
        // Digits past this bound are still checked but no longer added. The exponent stays below
        // about 1.13e16, so neither the multiplication nor the later sum with the magnitude can
        // overflow.
        constexpr std::int64_t saturation = std::int64_t{1} << 50;
        while (i < n && isDigit(s[i])) {
            if (exponent < saturation) exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (i == exponentStart) return false;
    }
    // The grammar must use up the whole text: "0x10" stops at the x and "1 " at the blank, and
    // both are refused.
    if (i != n) return false;

    shape.integerLiteral = !hasPoint && !hasExponent;

    // Leading zeros do not count towards the magnitude: "007" gives 1. When the integer part is
    // all zeros or missing, the zeros right after the point count downwards instead.
    std::size_t firstSignificant = integerStart;
    while (firstSignificant < integerEnd && s[firstSignificant] == '0') ++firstSignificant;
    std::int64_t magnitude = 0;
    if (firstSignificant < integerEnd) {
        magnitude = static_cast<std::int64_t>(integerEnd - firstSignificant);
    } else {
        std::size_t j = fractionStart;
        while (j < fractionEnd && s[j] == '0') ++j;
        magnitude = -static_cast<std::int64_t>(j - fractionStart);
    }
    shape.magnitude = magnitude + (exponentNegative ? -exponent : exponent);
    return true;
}

// Expects a text that scanDecimal accepted, since from_chars by itself would also take "inf" and
// "nan".
double parseReal(std::string_view text, const DecimalShape& shape) {
    const char* first = text.data() + shape.numberStart;
    const char* last = text.data() + text.size();
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // This one code covers both overflow and underflow and leaves value unset, so the magnitude
    // decides: "1e400" has 401 and becomes infinity, "1e-400" has -399 and becomes zero.
    if (ec == std::errc::result_out_of_range) {
        // Follow IEEE rounding: too large gives infinity, too small gives zero.
        value = shape.magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return shape.negative ? -value : value;
    }
    if (ec != std::errc{} || ptr != last) throwInvalidNumber(text);
    return value;
}

// Writes ECMAScript's Number::toString of a finite, non-zero value; returns the end.
char* writeFiniteNonZero(char* out, double value) {
    char scientific[32];
    const auto result = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
    const char* p = scientific;
    const char* const end = result.ptr;
    if (*p == '-') {
        *out++ = '-';
        ++p;
    }
    // Shortest round-trip digits d[.ddd]e(+|-)xx; the digit count is minimal, as required.
    char digits[20];
    int k = 0;
    while (p < end && *p != 'e') {
        if (*p != '.') digits[k++] = *p;
        ++p;
    }
    ++p;  // 'e'
    const bool exponentNegative = *p == '-';
    ++p;
    int exponent = 0;
    while (p < end) exponent = exponent * 10 + (*p++ - '0');
    if (exponentNegative) exponent = -exponent;
    // 1234.5 is split into digits "12345" with exponent 3, so k is 5 and n is 4: four digits go
    // before the point and one after it.
    const int n = exponent + 1;  // position of the decimal point relative to the digits

    // No fraction is left, so zeros fill up to the point: 1e20 has k = 1 and n = 21 and is written
    // as 1 with twenty zeros, while 1e21 has n = 22 and falls through to exponent notation.
    if (k <= n && n <= 21) {
        std::memcpy(out, digits, static_cast<std::size_t>(k));
        out += k;
        for (int i = k; i < n; ++i) *out++ = '0';
    } else if (0 < n && n <= 21) {
        std::memcpy(out, digits, static_cast<std::size_t>(n));
        out += n;
        *out++ = '.';
        std::memcpy(out, digits + n, static_cast<std::size_t>(k - n));
        out += k - n;
    } else if (-6 < n && n <= 0) {
        *out++ = '0';
        *out++ = '.';
        // One zero for each place between the point and the first digit: 0.00015 has n = -3 and
        // becomes "0." then "000" then "15".
        for (int i = n; i < 0; ++i) *out++ = '0';
        std::memcpy(out, digits, static_cast<std::size_t>(k));
        out += k;
    } else {
        *out++ = digits[0];
        if (k > 1) {
            *out++ = '.';
            std::memcpy(out, digits + 1, static_cast<std::size_t>(k - 1));
            out += k - 1;
        }
        *out++ = 'e';
        const int shown = n - 1;
        *out++ = shown < 0 ? '-' : '+';
        // Four characters are enough, as a double's decimal exponent has at most three digits.
        out = std::to_chars(out, out + 4, shown < 0 ? -shown : shown).ptr;
    }
    return out;
}

}  // namespace

Number parseNumber(std::string_view text) {
    DecimalShape shape;
    if (!scanDecimal(text, shape)) throwInvalidNumber(text);
    if (shape.integerLiteral) {
        const char* first = text.data() + shape.numberStart;
        const char* last = text.data() + text.size();
        std::int64_t whole = 0;
        const auto [ptr, ec] = std::from_chars(first, last, whole);
        // The braces of the variant are not needed here: an int64 selects the whole-number
        // alternative, and a double from parseReal the real one.
        if (ec == std::errc{} && ptr == last) return whole;
        // Beyond 64 bits: read as a real number rather than fail or wrap.
    }
    return parseReal(text, shape);
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    const bool hasSign = !text.empty() && (text[0] == '+' || text[0] == '-');
    // Refuses empty text and a lone sign; the read of text[0] further down depends on it.
    if (text.size() == (hasSign ? 1u : 0u)) return std::nullopt;
    // Checked before from_chars, which would otherwise read "+-5" as -5 once the plus is skipped.
    for (std::size_t i = hasSign ? 1 : 0; i < text.size(); ++i)
        if (!isDigit(text[i])) return std::nullopt;
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc{} || ptr != last) return std::nullopt;
    return value;
}

std::string numberToText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    // Negative zero compares equal too, so its sign is dropped here, unlike in realToCellText.
    if (value == 0.0) return "0";
    char buffer[40];
    return std::string(buffer, writeFiniteNonZero(buffer, value));
}

std::string realToCellText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[40];
    char* end = writeFiniteNonZero(buffer, value);
    // A point or an exponent already marks the text as real: 3 becomes "3.0", while 1e21 stays
    // "1e+21". The search is bounded by end because the buffer is not null-terminated.
    if (std::memchr(buffer, '.', static_cast<std::size_t>(end - buffer)) == nullptr &&
        std::memchr(buffer, 'e', static_cast<std::size_t>(end - buffer)) == nullptr) {
        *end++ = '.';
        *end++ = '0';
    }
    return std::string(buffer, end);
}

std::string wholeToText(std::int64_t value) {
    // The longest result, the lowest 64-bit value with its minus sign, takes 20 characters, so
    // to_chars cannot run out of room and its error code is not read.
    char buffer[24];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

}  // namespace kelvo
