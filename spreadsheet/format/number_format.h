#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"

namespace kelvo::format {

// An Excel number-format code, compiled once, that renders cell values as Excel (en-US) shows them:
// sections with their conditions, literals, digit placeholders, thousands and scaling commas, percent,
// scientific notation, fractions, dates, times and elapsed times, the text section. Colours are
// dropped, locale tags render in en-US; a currency tag keeps its symbol.
//
// Rendering appends to the caller's string and allocates nothing else, so that a reader can render
// every cell of a sheet through one compiled value.
class NumberFormat {
public:
    // General.
    NumberFormat();

    // Never throws. A code that cannot be read (an open quote or bracket, a trailing escape, more than
    // four sections, a condition that is not a number, more than limits::kMaxFormatCodeBytes bytes)
    // compiles to General, and problem() says why, so that the caller can report it once.
    static NumberFormat compile(std::string_view code);

    // Empty when the code compiled as written.
    const std::string& problem() const { return _problem; }
    // Whether numbers render by the General rule alone (no literal, no other section).
    bool isGeneral() const { return _general; }
    // Whether texts show through a text section rather than as they are.
    bool hasTextSection() const { return _textSection >= 0; }

    // Appends `value` as shown in a workbook whose serial dates count from the start of `dates`.
    // A value no date can show (negative, or beyond 9999-12-31) under a date or time section is
    // shown as General; NaN and infinities, which no workbook stores, as "NaN", "Infinity", "-Infinity".
    void appendNumber(std::string& out, double value, DateSystem dates = DateSystem::from1900) const;

    // Appends a text cell through the code's text section (the fourth, or a last one with "@"); the
    // text as it is when there is none.
    void appendText(std::string& out, std::string_view text) const;

    // Truth values show as Excel shows them, whatever the format.
    static void appendBoolean(std::string& out, bool value) { out += value ? "TRUE" : "FALSE"; }

    // One element of a compiled section.
    enum class TokenKind : std::uint8_t {
        literal,      // text at [offset, offset + length) of the literal pool
        digit,        // a digit placeholder "0", "#" or "?" (in `symbol`) of the part `part`
        point,        // the decimal point
        exponent,     // "E+" and the like: `symbol` is the letter, `width` 1 when "+" is written
        denominator,  // a fixed denominator, whose digits are the literal text
        text,         // "@"
        general,      // the word General inside a section
        year2,
        year4,
        month,
        month2,
        monthAbbr,
        monthFull,
        monthLetter,
        day,
        day2,
        dayAbbr,
        dayFull,
        hour,
        hour2,
        minute,
        minute2,
        second,
        second2,
        subsecond,  // `width` digits of the second
        ampm,       // AM/PM or A/P as written (the literal text), split at its "/"
        elapsedHours,
        elapsedMinutes,
        elapsedSeconds,  // [h], [mm]...: `width` is the least digits
    };
    enum class Part : std::uint8_t { none, integer, fraction, exponent, numerator, denominator };
    struct Token {
        TokenKind kind = TokenKind::literal;
        Part part = Part::none;
        char symbol = 0;
        std::uint16_t width = 0;
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };
    enum class SectionType : std::uint8_t { number, scientific, fraction, date, text };
    enum class Condition : std::uint8_t { all, less, lessEqual, greater, greaterEqual, equal, notEqual };
    struct Section {
        std::uint32_t first = 0;  // tokens [first, last)
        std::uint32_t last = 0;
        SectionType type = SectionType::number;
        Condition condition = Condition::all;
        bool explicitCondition = false;
        bool absolute = false;  // only negative values reach it: their magnitude is shown, without "-"
        bool grouping = false;  // thousands separators
        bool twelveHour = false;
        double limit = 0;
        int scale = 0;  // a power of ten: 2 a percent sign, -3 a scaling comma
        int integerDigits = 0;
        int fractionDigits = 0;
        int exponentZeros = 0;
        int numeratorDigits = 0;
        int denominatorDigits = 0;
        std::int64_t fixedDenominator = 0;  // 0: chosen, at most denominatorDigits digits
        bool wholePart = false;             // a fraction with its integer part apart
        int subsecondDigits = 0;
    };

private:
    int select(double value) const;

    std::vector<Token> _tokens;
    std::vector<Section> _sections;  // the number sections, in order
    std::string _literals;           // the text of every literal token
    std::string _problem;
    int _textSection = -1;  // index into _sections, or -1
    int _numberSections = 0;
    bool _general = true;

    friend struct Compiler;
    friend struct Renderer;
};

// Excel's General, not cut to a column width: at most 15 significant digits; plain notation from
// 1E-9 up to below 1E+16 when it needs at most 18 decimals ("0.000000001", "1500000000000000"),
// scientific otherwise ("1E+16", "1.23456789012345E-09").
void appendGeneral(std::string& out, double value);

// The en-US code of a built-in format id (0 to 49), as Excel en-US shows it; empty for an id that
// has none there (23 to 36, and beyond 49).
std::string_view builtInFormatCode(std::int64_t id);

}  // namespace kelvo::format
