// Renders values under a compiled number format. Numbers are first cut to the 15 significant
// decimal digits Excel keeps, then rounded half away from zero on those decimal digits, so that
// 1.005 under "0.00" shows 1.01 as in Excel, although the double lies just below 1.005.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/date_time.h"
#include "core/numbers.h"
#include "spreadsheet/format/number_format.h"

namespace kelvo::format {

using Token = NumberFormat::Token;
using TokenKind = NumberFormat::TokenKind;
using Part = NumberFormat::Part;
using Section = NumberFormat::Section;
using SectionType = NumberFormat::SectionType;

namespace {

// A non-negative decimal 0.d1d2...dn x 10^point; no digits is zero. Trailing zeros are dropped.
struct Decimal {
    // Room past the fifteen digits is needed: fastDecimal writes a whole part and its padded
    // fraction here before trim() shortens them.
    char digits[24];  // at most 16: fifteen and a carry
    int count = 0;
    // Where the decimal point falls, counted from the first digit: 123.45 is "12345" with point 3,
    // 0.00123 is "123" with point -2. Scaling by a power of ten changes this field alone.
    int point = 0;

    bool zero() const { return count == 0; }
    // Reads '0' outside the stored digits, so callers may ask for trimmed trailing zeros or for
    // the zeros between the point and the first digit without a bounds check of their own.
    char at(int index) const { return index >= 0 && index < count ? digits[index] : '0'; }
    // Digits before the decimal point.
    int integerLength() const { return count == 0 || point < 0 ? 0 : point; }

    // zero() relies on this: a value whose digits are all '0' must end with count 0. The point
    // stays put, so 1500 becomes "15" with point 4.
    void trim() {
        while (count > 0 && digits[count - 1] == '0') --count;
    }

    // Rounds half away from zero to `places` digits after the point (before it when negative).
    void round(int places) {
        // The number of leading digits that survive. 1.005 to two places has digits "1005" and
        // point 1, so three are kept and the '5' after them turns "100" into "101", shown as 1.01.
        const int keep = point + places;
        if (keep >= count) return;
        // The first digit lies at least one place below the rounding digit, so the value is under
        // a tenth of a unit and cannot round up: 0.04 to no places is zero. With keep equal to 0
        // the first digit still decides, and 0.6 becomes 1.
        if (keep < 0) {
            count = 0;
            return;
        }
        const bool up = digits[keep] >= '5';
        count = keep;
        if (up) {
            int i = keep - 1;
            while (i >= 0 && digits[i] == '9') digits[i--] = '0';
            // The kept digits were all nines, or none were kept, so the number grows by one place:
            // 9.99 to one place goes from "99" to "1" with point 2, which is 10.
            if (i < 0) {
                digits[0] = '1';
                count = 1;
                ++point;
            } else {
                ++digits[i];
            }
        }
        // A carry can leave zeros at the end, as 1.096 to two places gives "110"; dropping them
        // restores the form the other methods expect.
        trim();
    }
};

// Powers of ten up to 1e22 are exact as doubles, and fastDecimal's error term depends on that. A
// longer table would hold rounded values.
constexpr double kPowers10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Digits of `value`, at least `width` of them (zeros before).
char* writeDigits(char* out, std::uint64_t value, int width) {
    // Twenty characters hold the longest 64-bit unsigned number; to_chars adds no terminator, so
    // the returned end pointer gives the length.
    char text[20];
    const char* end = std::to_chars(text, text + sizeof text, value).ptr;
    for (auto length = static_cast<int>(end - text); length < width; ++length) *out++ = '0';
    std::memcpy(out, text, static_cast<std::size_t>(end - text));
    return out + (end - text);
}

// The 15 significant digits of a value from 1E-8 to below 1E+15 without a decimal conversion: the
// fraction times a power of ten, rounded to a whole number from the exact product (its rounding
// error is exact through a fused multiply-add). Ties round up, as Excel rounds. False when the
// value lies outside that range.
bool fastDecimal(double value, Decimal& decimal) {
    // Written as a negated test so that NaN fails it too. The upper bound keeps the whole part
    // within 15 digits, which also fits the 64-bit integer below.
    if (!(value >= 1e-8 && value < 1e15)) return false;
    const double integer = std::floor(value);
    auto whole = static_cast<std::uint64_t>(integer);
    const double fraction = value - integer;  // exact below 2^52
    char* out = decimal.digits;
    if (whole > 0) {
        out = writeDigits(out, whole, 1);
        decimal.point = static_cast<int>(out - decimal.digits);
        // A whole number needs no fraction digits: 1500 is stored as "1500" with point 4 and then
        // trimmed to "15".
        if (fraction == 0) {
            decimal.count = decimal.point;
            decimal.trim();
            return true;
        }
    }
    int zeros = 0;  // after the point, before the first significant digit
    // Counts the leading zeros by scaling up until the value reaches 1: 0.00123 passes 0.0123 and
    // 0.123 and stops at 1.23, giving 2. The product is rounded, so the count can be off near a
    // power of ten; the range check on `rounded` below catches that.
    if (whole == 0)
        while (value * kPowers10[zeros + 1] < 1) ++zeros;
    // How many decimals complete 15 significant digits: 123.45 has three before the point and
    // takes 12 more, while 0.00123 needs 15 after its two zeros, so 17.
    const int places = whole > 0 ? 15 - decimal.point : 15 + zeros;
    // Beyond 22 the power is neither in the table nor exact, so the caller falls back to the
    // slower conversion.
    if (places > 22) return false;
    const double product = fraction * kPowers10[places];
    // What the multiplication lost: `product` plus `error` is the exact result. It matters when
    // `rest` is exactly one half, where its sign tells whether the true product lies below the tie
    // or not.
    const double error = std::fma(fraction, kPowers10[places], -product);
    const double floor = std::floor(product);
    const double rest = product - floor;  // a multiple of the product's ulp, as 0.5 is
    auto rounded = static_cast<std::uint64_t>(floor);
    // A tie with a negative error is really just under one half and stays down; with a zero or
    // positive error it goes up.
    if (rest > 0.5 || (rest == 0.5 && error >= 0)) ++rounded;
    if (whole > 0) {
        if (rounded == static_cast<std::uint64_t>(kPowers10[places])) {
            // Rounded up into the whole number (9.9999999999999996 to 10).
            out = writeDigits(decimal.digits, whole + 1, 1);
            decimal.point = static_cast<int>(out - decimal.digits);
            rounded = 0;
        }
        // Padding to `places` keeps the zeros right after the point: 12.05 has 13 decimals to
        // write, and 500000000000 must become "0500000000000" or the value would read as 12.5.
        out = writeDigits(out, rounded, places);
    } else {
        // Fifteen digits, or a carry to 10^15; anything else means the leading zeros were misjudged.
        if (rounded < 100'000'000'000'000u || rounded > 1'000'000'000'000'000u) return false;
        out = writeDigits(out, rounded, 1);
        // `rounded` is the value times 10^places, so the point moves back by that many: 0.00123
        // gives 15 digits less 17, that is -2. A carry to 10^15 has 16 digits and so moves the
        // point one to the right by itself.
        decimal.point = static_cast<int>(out - decimal.digits) - places;
    }
    decimal.count = static_cast<int>(out - decimal.digits);
    decimal.trim();
    return true;
}

// The 15 significant digits of a positive finite value.
Decimal toDecimal(double value) {
    Decimal decimal;
    // Zero, and NaN as well, come back without digits, which is how Decimal represents zero.
    if (!(value > 0)) return decimal;
    if (fastDecimal(value, decimal)) return decimal;
    // A scaled or improper value can pass the largest double; it stays there.
    if (value > std::numeric_limits<double>::max()) value = std::numeric_limits<double>::max();
    char text[32];
    // Scientific form with 14 decimals is one digit before the point and 14 after, the same 15
    // significant digits as the fast path.
    const char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 14).ptr;
    const char* p = text;
    decimal.digits[decimal.count++] = *p++;
    if (*p == '.') ++p;
    while (p < end && *p != 'e') decimal.digits[decimal.count++] = *p++;
    ++p;  // 'e'
    const bool negative = *p == '-';
    ++p;
    int exponent = 0;
    while (p < end) exponent = exponent * 10 + (*p++ - '0');
    // Scientific notation has its point after the first digit, Decimal before it, hence the added
    // one: 1.5e+20 becomes "15" with point 21.
    decimal.point = (negative ? -exponent : exponent) + 1;
    decimal.trim();
    return decimal;
}

// Appends `value` with zeros in front up to `width` digits. A longer value is written whole, and
// zero still shows one digit when the width is 0.
void appendDigits(std::string& out, std::uint64_t value, int width) {
    char text[24];
    char* end = std::to_chars(text, text + sizeof text, value).ptr;
    for (auto length = static_cast<int>(end - text); length < width; ++length) out += '0';
    out.append(text, end);
}

// The sign is written in both directions and the exponent has at least two digits, as in "1E+16"
// and "1E-09".
void appendExponent(std::string& out, int exponent) {
    out += exponent < 0 ? '-' : '+';
    appendDigits(out, static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent), 2);
}

// Writes no sign: the callers have already dealt with it. Section renderers also come here for a
// General token, passing the magnitude before the section's scale is applied.
void appendGeneralMagnitude(std::string& out, double magnitude) {
    // Whole numbers below 10^15 are the common case and need no decimal conversion.
    if (magnitude < 1e15 && magnitude == std::floor(magnitude)) {
        appendDigits(out, static_cast<std::uint64_t>(magnitude), 1);
        return;
    }
    Decimal d = toDecimal(magnitude);
    if (d.zero()) {
        out += '0';
        return;
    }
    // Plain notation where LibreOffice's CSV export writes it: from 1E-9 to below 1E+16, with at
    // most 18 decimals; scientific beyond.
    const int exponent = d.point - 1;
    // `count - point` is the number of decimals plain notation would need. 1E-9 has one digit and
    // point -8, so 9 decimals and plain form; 1.23456789012345E-09 has 15 digits, would need 23
    // and goes scientific.
    if (exponent >= 16 || exponent < -9 || d.count - d.point > 18) {
        out += d.digits[0];
        if (d.count > 1) {
            out += '.';
            out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
        }
        out += 'E';
        appendExponent(out, exponent);
        return;
    }
    // No whole part: the zeros after "0." come from the negative point, so "123" with point -2 is
    // written as 0.00123.
    if (d.point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.point), '0');
        out.append(d.digits, static_cast<std::size_t>(d.count));
        return;
    }
    // Reading through at() brings back the trimmed zeros: 1.5E+15 is held as "15" with point 16
    // and comes out as 1500000000000000.
    for (int i = 0; i < d.point; ++i) out += d.at(i);
    if (d.count > d.point) {
        out += '.';
        out.append(d.digits + d.point, static_cast<std::size_t>(d.count - d.point));
    }
}

// NaN is tested first because it compares false with zero and would otherwise show as "Infinity".
void appendNonFinite(std::string& out, double value) {
    out += std::isnan(value) ? "NaN" : value < 0 ? "-Infinity" : "Infinity";
}

// Indexed by month number less one. The short name is the first three letters and the
// single-letter form is the first, so the spelling here determines those as well.
constexpr std::string_view kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
// Sunday comes first to match the weekday number computed in date().
constexpr std::string_view kDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Writes one value through one compiled section. It holds references to the format's token and
// literal storage and to the caller's string, so it must not outlive the call that builds it.
// number(), scientific(), fraction() and date() first settle the rounded digits or fields and then
// walk the section's tokens in order, because rounding can change digits that are written early.
struct Renderer {
    const NumberFormat& format;
    const std::vector<Token>& tokens;
    const std::string& literals;
    std::string& out;

    std::string_view literal(const Token& token) const { return {literals.data() + token.offset, token.length}; }

    // One integer placeholder, the `index`-th of `count` from the left, over the integer digits of
    // `d`; the first also shows the digits for which there is no placeholder.
    void integerPlaceholder(const Token& token, int index, int count, const Decimal& d, bool grouping, bool forceZero) {
        // Placeholders are matched to digits from the right, which keeps literals between them in
        // place: 5551234 under "000-0000" gives "555-1234".
        const int length = d.integerLength();
        const int position = count - 1 - index;  // from the right, 0 for the units
        int from = position;
        // Surplus digits go out with the first placeholder. 1234567 under "#,##0" has four
        // placeholders and seven digits: the first writes "1,234,", the other three "567".
        if (index == 0 && length - 1 > position) from = length - 1;
        for (int p = from; p >= position; --p) {
            if (p < length) {
                // The units digit sits at index point - 1, and each place to its left is one index
                // lower.
                out += d.at(d.point - 1 - p);
            } else if (token.symbol == '0' || (forceZero && p == 0)) {
                out += '0';
            } else {
                // No digit and no required zero: "?" holds the column with a blank, "#" writes
                // nothing. Skipping the separator keeps 5 under "#,##0" as "5", while under
                // "0,000" the padding zeros do carry it, giving "0,005".
                if (token.symbol == '?') out += ' ';
                continue;
            }
            if (grouping && p > 0 && p % 3 == 0) out += ',';
        }
    }

    // The integer digits of `d` where the code has a point but no integer placeholder.
    void bareInteger(const Decimal& d, bool grouping) {
        // Has length 0 for a value below 1, so 0.5 under ".00" shows ".50", whereas 12.5 shows
        // "12.50" and loses no digits.
        const int length = d.integerLength();
        for (int p = length - 1; p >= 0; --p) {
            out += d.at(d.point - 1 - p);
            if (grouping && p > 0 && p % 3 == 0) out += ',';
        }
    }

    // `index` counts fraction placeholders from the left. Zeros before the last non-zero digit are
    // written even under "#", so 0.05 under "0.##" shows "0.05"; past that digit the symbol
    // decides between a zero, a blank and nothing.
    void fractionPlaceholder(const Token& token, int index, const Decimal& d, int lastNonZero) {
        if (index <= lastNonZero) {
            out += d.at(d.point + index);
        } else if (token.symbol == '0') {
            out += '0';
        } else if (token.symbol == '?') {
            out += ' ';
        }
    }

    // Returns the position after the point of the last non-zero digit among the first `digits`, or
    // -1 when there is none, which sends every fraction placeholder to its own symbol. Call it on
    // digits already rounded.
    static int lastNonZeroFraction(const Decimal& d, int digits) {
        for (int j = digits - 1; j >= 0; --j)
            if (d.at(d.point + j) != '0') return j;
        return -1;
    }

    void number(const Section& s, double magnitude) {
        Decimal d = toDecimal(magnitude);
        // Scaling moves the decimal point instead of multiplying the double, so it adds no binary
        // error: 0.256 under "0.0%" has scale 2 and becomes 25.6, and 1234567 with scale -6
        // becomes 1.234567.
        if (!d.zero()) d.point += s.scale;
        // Must come before the tokens are walked: 999.5 without decimals becomes 1000, and its new
        // first digit and separator belong to the first integer placeholder.
        d.round(s.fractionDigits);
        const int lastNonZero = lastNonZeroFraction(d, s.fractionDigits);
        int integerIndex = 0;
        int fractionIndex = 0;
        for (std::uint32_t i = s.first; i < s.last; ++i) {
            const Token& token = tokens[i];
            switch (token.kind) {
                case TokenKind::literal:
                    out += literal(token);
                    break;
                case TokenKind::digit:
                    if (token.part == Part::integer) {
                        integerPlaceholder(token, integerIndex++, s.integerDigits, d, s.grouping, false);
                    } else {
                        fractionPlaceholder(token, fractionIndex++, d, lastNonZero);
                    }
                    break;
                case TokenKind::point:
                    // Without integer placeholders nothing else would write the whole part, so the
                    // point brings it along.
                    if (s.integerDigits == 0) bareInteger(d, s.grouping);
                    out += '.';
                    break;
                case TokenKind::general:
                    appendGeneralMagnitude(out, magnitude);
                    break;
                default:
                    break;
            }
        }
    }

    void scientific(const Section& s, double magnitude) {
        Decimal d = toDecimal(magnitude);
        if (!d.zero()) d.point += s.scale;
        // Zero keeps exponent 0, so "0.00E+00" shows it as 0.00E+00.
        int exponent = 0;
        Decimal mantissa = d;
        if (!d.zero()) {
            const int lead = d.point - 1;  // the power of ten of the first digit
            // With several integer placeholders the exponent is a multiple of their count
            // ("##0.0E+0" shows engineering notation).
            const int step = s.integerDigits > 0 ? s.integerDigits : 1;
            // Rounds the lead down to a multiple of the step. Integer division truncates toward
            // zero, so negative leads need their own formula. Under "##0.0E+0", 12345 has lead 4
            // and exponent 3 (12.3E+3), while 0.00012 has lead -4 and exponent -6 (120.0E-6).
            // Without integer placeholders the mantissa starts right after the point.
            exponent = s.integerDigits > 0 ? (lead >= 0 ? lead / step : -((-lead + step - 1) / step)) * step : lead + 1;
            mantissa.point -= exponent;
            mantissa.round(s.fractionDigits);
            if (mantissa.integerLength() > (s.integerDigits > 0 ? s.integerDigits : 0)) {
                // Rounding carried into one more digit (9.99 to 10.0): one step up.
                exponent += step;
                // Starts again from the unrounded digits, since rounding the rounded mantissa a
                // second time could change the result. 999.96 under "##0.0E+0" first gives 1000.0,
                // then 0.99996 with exponent 3, shown as 1.0E+3.
                mantissa = d;
                mantissa.point -= exponent;
                mantissa.round(s.fractionDigits);
            }
        }
        const int lastNonZero = lastNonZeroFraction(mantissa, s.fractionDigits);
        int integerIndex = 0;
        int fractionIndex = 0;
        bool exponentShown = false;
        for (std::uint32_t i = s.first; i < s.last; ++i) {
            const Token& token = tokens[i];
            switch (token.kind) {
                case TokenKind::literal:
                    out += literal(token);
                    break;
                case TokenKind::digit:
                    if (token.part == Part::integer) {
                        integerPlaceholder(token, integerIndex++, s.integerDigits, mantissa, false, false);
                    } else if (token.part == Part::fraction) {
                        fractionPlaceholder(token, fractionIndex++, mantissa, lastNonZero);
                    } else if (!exponentShown) {
                        // The first exponent placeholder writes the whole exponent, padded to
                        // exponentZeros digits; the later ones write nothing, or it would be
                        // repeated.
                        exponentShown = true;
                        appendDigits(out, static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent),
                                     s.exponentZeros);
                    }
                    break;
                case TokenKind::point:
                    if (s.integerDigits == 0) bareInteger(mantissa, false);
                    out += '.';
                    break;
                case TokenKind::exponent:
                    out += token.symbol;
                    // A minus is shown whichever sign the code has, a plus only when the code
                    // writes one. The digits that follow are therefore the exponent's magnitude.
                    if (exponent < 0) {
                        out += '-';
                    } else if (token.width) {
                        out += '+';
                    }
                    break;
                case TokenKind::general:
                    appendGeneralMagnitude(out, magnitude);
                    break;
                default:
                    break;
            }
        }
    }

    // Digits of `value` over `count` placeholders of `part`, right-aligned (the numerator) or
    // left-aligned (the denominator); `index` counts the placeholders already passed.
    void fractionDigits(const Token& token, int index, int count, std::uint64_t value, bool leftAligned) {
        char text[24];
        const int length = static_cast<int>(std::to_chars(text, text + sizeof text, value).ptr - text);
        if (leftAligned) {
            if (index == 0) out.append(text, static_cast<std::size_t>(length));
            if (index >= length) {
                if (token.symbol == '?') out += ' ';
                if (token.symbol == '0') out += '0';
            }
            return;
        }
        const int position = count - 1 - index;
        int from = position;
        if (index == 0 && length - 1 > position) from = length - 1;
        for (int p = from; p >= position; --p) {
            if (p < length) {
                out += text[length - 1 - p];
            } else if (token.symbol == '0') {
                out += '0';
            } else if (token.symbol == '?') {
                out += ' ';
            }
        }
    }

    // The closest fraction to x (0 <= x < 1) whose denominator is at most `limit`.
    static void closestFraction(double x, std::int64_t limit, std::int64_t& numerator, std::int64_t& denominator) {
        // Walks the continued fraction of x: p1/q1 is the latest approximation and p0/q0 the one
        // before. These starting values make the first step yield floor(x)/1.
        std::int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
        double y = x;
        for (int step = 0; step < 64; ++step) {
            const double a = std::floor(y);
            // The next denominator is tested in floating point before it is computed, so the
            // integer products below cannot overflow.
            if (a > 1e15 || a * static_cast<double>(q1) + static_cast<double>(q0) > static_cast<double>(limit)) {
                // q1 is 0 only before the first step has finished; the division below needs it
                // non-zero.
                if (q1 == 0) break;
                // The largest multiple that keeps the denominator within the limit gives one more
                // candidate. For 0.3125 and limit 9 the walk holds 1/3, k is 2 and the candidate
                // is 2/7; 1/3 is closer and stays.
                const std::int64_t k = (limit - q0) / q1;
                const std::int64_t pk = p0 + k * p1;
                const std::int64_t qk = q0 + k * q1;
                const double errorK = std::fabs(x - static_cast<double>(pk) / static_cast<double>(qk));
                const double error1 = std::fabs(x - static_cast<double>(p1) / static_cast<double>(q1));
                if (errorK < error1) p1 = pk, q1 = qk;
                break;
            }
            const auto whole = static_cast<std::int64_t>(a);
            const std::int64_t p2 = whole * p1 + p0;
            const std::int64_t q2 = whole * q1 + q0;
            p0 = p1, q0 = q1, p1 = p2, q1 = q2;
            const double rest = y - a;
            // A remainder this small counts as an exact hit; going on would divide by zero or
            // chase rounding noise.
            if (rest < 1e-12) break;
            y = 1 / rest;
        }
        numerator = p1;
        denominator = q1 == 0 ? 1 : q1;
    }

    void fraction(const Section& s, double magnitude) {
        double value = magnitude;
        if (s.scale != 0 && value != 0) value *= std::pow(10.0, s.scale);
        // Hundreds of percent signs scale beyond the largest double: it stays there.
        if (value > std::numeric_limits<double>::max()) value = std::numeric_limits<double>::max();
        // Beyond 10^15 there is no fraction left of the 15 digits shown.
        const bool huge = value >= 1e15;
        // Whole part and remainder are kept apart, so the search for a fraction works on a number
        // below 1.
        double whole = huge ? value : std::floor(value);
        const double rest = huge ? 0 : value - whole;
        std::int64_t numerator = 0;
        std::int64_t denominator = 1;
        if (s.fixedDenominator > 0) {
            denominator = s.fixedDenominator;
            // Rounded to the nearest count of the fixed denominator and not reduced: 0.3 in
            // eighths is 2.4, shown as 2/8. A remainder close to 1 can reach the denominator
            // itself, which the carry below handles.
            numerator = static_cast<std::int64_t>(std::floor(rest * static_cast<double>(denominator) + 0.5));
        } else {
            std::int64_t limit = 1;
            // One more than the largest denominator with that many digits: two digits give 100,
            // hence at most 99. Stopping at nine digits keeps the search within small integers.
            for (int i = 0; i < s.denominatorDigits && i < 9; ++i) limit *= 10;
            closestFraction(rest, limit - 1, numerator, denominator);
        }
        Decimal integer = toDecimal(whole);
        integer.round(0);
        bool fractionShown = true;
        if (numerator >= denominator) {
            // Rounded up to a whole: 0.99 as "1" rather than "0 1/1".
            numerator -= denominator;
            whole += 1;
            integer = toDecimal(whole);
            integer.round(0);
        }
        std::uint64_t numeratorValue = static_cast<std::uint64_t>(numerator);
        Decimal improper;  // the numerator of a fraction without integer part, when it exceeds 64 bits
        bool bigNumerator = false;
        if (s.wholePart) {
            fractionShown = numerator != 0;
        } else {
            // This double serves as a size test and, for large values, as the numerator itself.
            // Below 10^18 the sum is redone in integers and stays exact: 2.5 without a whole part
            // is 2 * 2 + 1, shown as 5/2.
            const double total =
                (huge ? value : whole) * static_cast<double>(denominator) + static_cast<double>(numerator);
            if (total < 1e18) {
                numeratorValue = static_cast<std::uint64_t>(denominator) * static_cast<std::uint64_t>(whole) +
                                 static_cast<std::uint64_t>(numerator);
            } else {
                bigNumerator = true;
                improper = toDecimal(total);
                improper.round(0);
            }
        }
        // Zero with an integer part shows its "0"; a fraction of zero without one shows "0/1".
        const bool forceZero = s.wholePart && integer.zero() && !fractionShown;
        int integerIndex = 0, numeratorIndex = 0, denominatorIndex = 0;
        for (std::uint32_t i = s.first; i < s.last; ++i) {
            const Token& token = tokens[i];
            // A literal directly after a numerator placeholder counts as part of the fraction, so
            // the bar disappears together with its numbers. The test on `i` keeps the look back
            // inside this section.
            const bool inFraction =
                token.part == Part::numerator || token.part == Part::denominator ||
                token.kind == TokenKind::denominator ||
                (token.kind == TokenKind::literal && i > s.first && tokens[i - 1].part == Part::numerator);
            if (!fractionShown && inFraction) {
                // A whole number keeps the width of the fraction it does not show.
                const std::size_t width = token.kind == TokenKind::literal       ? token.length
                                          : token.kind == TokenKind::denominator ? token.length
                                                                                 : 1;
                out.append(width, ' ');
                continue;
            }
            switch (token.kind) {
                case TokenKind::literal:
                case TokenKind::denominator:
                    out += literal(token);
                    break;
                case TokenKind::digit:
                    if (token.part == Part::integer) {
                        integerPlaceholder(token, integerIndex++, s.integerDigits, integer, s.grouping, forceZero);
                    } else if (token.part == Part::numerator) {
                        if (bigNumerator) {
                            integerPlaceholder(token, numeratorIndex++, s.numeratorDigits, improper, false, true);
                        } else {
                            fractionDigits(token, numeratorIndex++, s.numeratorDigits, numeratorValue, false);
                        }
                    } else {
                        fractionDigits(token, denominatorIndex++, s.denominatorDigits,
                                       static_cast<std::uint64_t>(denominator), true);
                    }
                    break;
                case TokenKind::general:
                    appendGeneralMagnitude(out, magnitude);
                    break;
                default:
                    break;
            }
        }
    }

    // Returns false when no date can show the value.
    bool date(const Section& s, double value, DateSystem system) {
        static constexpr std::int64_t kPowers[4] = {1, 10, 100, 1000};
        // Time is counted in the smallest shown unit, for example hundredths of a second for two
        // digits. The table requires subsecondDigits to be from 0 to 3.
        const std::int64_t unit = kPowers[s.subsecondDigits];
        const std::int64_t perDay = 86400 * unit;
        // 9999-12-31 is the last day either system shows.
        const std::int64_t lastDay = system == DateSystem::from1904 ? 2957003 : 2958465;
        // The negated comparison turns away NaN along with negative values. The bound also keeps
        // the product below well inside 64 bits.
        if (!(value >= 0) || value >= static_cast<double>(lastDay + 1)) return false;
        // Rounded to the shown fraction of a second, then cut to each field.
        const auto total = static_cast<std::int64_t>(std::floor(value * static_cast<double>(perDay) + 0.5));
        // Day and time are split from one rounded total, so a carry runs through every field:
        // 0.9999999 without subseconds rounds to 86400 seconds, which is day 1 at 00:00:00 and not
        // a time with 60 seconds.
        const std::int64_t days = total / perDay;
        // Checked again because rounding can push a time late on the last day into the next one.
        if (days > lastDay) return false;
        const std::int64_t timeUnits = total % perDay;
        const std::int64_t secondOfDay = timeUnits / unit;
        // Counts from day 0, not from midnight, which is what the elapsed fields need.
        const std::int64_t totalSeconds = total / unit;

        CivilDate civil{};
        int weekday = 0;  // 0 for Sunday
        if (system == DateSystem::from1904) {
            const std::int64_t epochDays = daysFromCivil(1904, 1, 1) + days;
            civil = civilFromDays(epochDays);
            // The second modulo step turns a negative remainder positive, as days before 1970 give
            // negative counts. 1904-01-01 comes out as 5, a Friday.
            weekday = static_cast<int>(((epochDays + 4) % 7 + 7) % 7);
        } else {
            // Excel counts 1900 as a leap year: day 60 is 1900-02-29 and day 0 is 1900-01-00.
            if (days == 0) {
                // Month 1 with day 0 keeps the lookup in kMonths valid while showing the day as 0.
                civil = {1900, 1, 0};
            } else if (days == 60) {
                civil = {1900, 2, 29};
            } else {
                // The base moves back one day after the extra leap day: day 59 is 1900-02-28
                // counted from 1899-12-31, and day 61 is 1900-03-01 counted from 1899-12-30.
                civil = civilFromDays(daysFromCivil(1899, 12, days < 60 ? 31 : 30) + days);
            }
            // Weekdays follow the serial number straight through day 60: day 1 is a Sunday, and
            // from day 61, a Thursday, they agree with the real calendar.
            weekday = static_cast<int>((days + 6) % 7);
        }
        const auto hour = static_cast<int>(secondOfDay / 3600);
        bool hasElapsedHours = false, hasElapsedMinutes = false;
        // The whole section is scanned first, because an elapsed field changes what the other
        // fields show even when it stands after them.
        for (std::uint32_t i = s.first; i < s.last; ++i) {
            hasElapsedHours = hasElapsedHours || tokens[i].kind == TokenKind::elapsedHours;
            hasElapsedMinutes = hasElapsedMinutes || tokens[i].kind == TokenKind::elapsedMinutes;
        }
        // With elapsed minutes and no elapsed hours, the elapsed field already holds the full
        // minute count, so a plain minute field has nothing left to show.
        const std::int64_t minuteField = hasElapsedHours || !hasElapsedMinutes ? (totalSeconds / 60) % 60 : 0;
        for (std::uint32_t i = s.first; i < s.last; ++i) {
            const Token& token = tokens[i];
            switch (token.kind) {
                case TokenKind::literal:
                    out += literal(token);
                    break;
                case TokenKind::year2:
                    appendDigits(out, static_cast<std::uint64_t>(civil.year % 100), 2);
                    break;
                case TokenKind::year4:
                    appendDigits(out, static_cast<std::uint64_t>(civil.year), 4);
                    break;
                case TokenKind::month:
                    appendDigits(out, civil.month, 1);
                    break;
                case TokenKind::month2:
                    appendDigits(out, civil.month, 2);
                    break;
                case TokenKind::monthAbbr:
                    out += kMonths[civil.month - 1].substr(0, 3);
                    break;
                case TokenKind::monthFull:
                    out += kMonths[civil.month - 1];
                    break;
                case TokenKind::monthLetter:
                    out += kMonths[civil.month - 1][0];
                    break;
                case TokenKind::day:
                    appendDigits(out, civil.day, 1);
                    break;
                case TokenKind::day2:
                    appendDigits(out, civil.day, 2);
                    break;
                case TokenKind::dayAbbr:
                    out += kDays[weekday].substr(0, 3);
                    break;
                case TokenKind::dayFull:
                    out += kDays[weekday];
                    break;
                case TokenKind::hour:
                case TokenKind::hour2: {
                    int shown = hour;
                    // Midnight and noon both show as 12, and 13 shows as 1.
                    if (s.twelveHour) shown = hour % 12 == 0 ? 12 : hour % 12;
                    appendDigits(out, static_cast<std::uint64_t>(shown), token.kind == TokenKind::hour2 ? 2 : 1);
                    break;
                }
                case TokenKind::minute:
                case TokenKind::minute2:
                    appendDigits(out, static_cast<std::uint64_t>(minuteField),
                                 token.kind == TokenKind::minute2 ? 2 : 1);
                    break;
                case TokenKind::second:
                case TokenKind::second2:
                    appendDigits(out, static_cast<std::uint64_t>(totalSeconds % 60),
                                 token.kind == TokenKind::second2 ? 2 : 1);
                    break;
                case TokenKind::subsecond: {
                    // The point is part of this token, so no separate point token is expected
                    // before it.
                    out += '.';
                    // The shown digits of the rounded fraction, cut to this token's width.
                    const std::int64_t fraction = timeUnits % unit;
                    // Cuts without rounding again: with three digits kept, 456 thousandths at
                    // width 1 shows "4". Padding keeps leading zeros, so 5 hundredths shows "05".
                    // The width may not exceed subsecondDigits, or the index would be negative.
                    appendDigits(out, static_cast<std::uint64_t>(fraction / kPowers[s.subsecondDigits - token.width]),
                                 token.width);
                    break;
                }
                case TokenKind::ampm: {
                    const std::string_view both = literal(token);
                    const std::size_t slash = both.find('/');
                    out += hour < 12 ? both.substr(0, slash) : both.substr(slash + 1);
                    break;
                }
                case TokenKind::elapsedHours:
                    // Hours run on past a day: 1.5 shows as 36.
                    appendDigits(out, static_cast<std::uint64_t>(totalSeconds / 3600), token.width);
                    break;
                case TokenKind::elapsedMinutes:
                    // The largest elapsed unit takes the full count and smaller ones wrap: 1.5 is
                    // 2160 minutes alone, but 0 minutes beside elapsed hours.
                    appendDigits(
                        out, static_cast<std::uint64_t>(hasElapsedHours ? (totalSeconds / 60) % 60 : totalSeconds / 60),
                        token.width);
                    break;
                case TokenKind::elapsedSeconds:
                    appendDigits(out,
                                 static_cast<std::uint64_t>(hasElapsedHours || hasElapsedMinutes ? totalSeconds % 60
                                                                                                 : totalSeconds),
                                 token.width);
                    break;
                default:
                    break;
            }
        }
        return true;
    }
};

}  // namespace

void appendGeneral(std::string& out, double value) {
    if (!std::isfinite(value)) return appendNonFinite(out, value);
    // Negative zero fails this test and shows as plain "0".
    if (value < 0) {
        out += '-';
        value = -value;
    }
    appendGeneralMagnitude(out, value);
}

void NumberFormat::appendNumber(std::string& out, double value, DateSystem dates) const {
    if (!std::isfinite(value)) return appendNonFinite(out, value);
    if (_general) return appendGeneral(out, value);
    // A negative index means that no section takes the value; it is then shown as General, sign
    // included.
    const int index = select(value);
    if (index < 0) return appendGeneral(out, value);
    const Section& section = _sections[static_cast<std::size_t>(index)];
    Renderer renderer{*this, _tokens, _literals, out};
    if (section.type == SectionType::date) {
        // Marks where the caller's text ends, so that falling back to General leaves nothing of
        // the section behind.
        const std::size_t size = out.size();
        if (!renderer.date(section, value, dates)) {
            out.resize(size);
            appendGeneral(out, value);
        }
        return;
    }
    const bool negative = value < 0;
    const double magnitude = std::fabs(value);
    // The sign goes before the whole section, literals included: -5 under "$0" is "-$5". A section
    // marked absolute gets none, since its own literals have to show that the value is negative.
    if (negative && !section.absolute) out += '-';
    switch (section.type) {
        case SectionType::scientific:
            renderer.scientific(section, magnitude);
            break;
        case SectionType::fraction:
            renderer.fraction(section, magnitude);
            break;
        // Runs for whatever is neither a date, scientific nor a fraction; dates have already
        // returned above.
        default:
            renderer.number(section, magnitude);
    }
}

void NumberFormat::appendText(std::string& out, std::string_view text) const {
    if (_textSection < 0) {
        out += text;
        return;
    }
    const Section& section = _sections[static_cast<std::size_t>(_textSection)];
    for (std::uint32_t i = section.first; i < section.last; ++i) {
        const Token& token = _tokens[i];
        // Literals are copied straight from the pool. Token kinds other than the ones handled here
        // add nothing, and a section with several "@" repeats the text.
        if (token.kind == TokenKind::literal) out.append(_literals, token.offset, token.length);
        // A text section without "@" hides the text; General there shows it.
        if (token.kind == TokenKind::text || token.kind == TokenKind::general) out += text;
    }
}

}  // namespace kelvo::format
