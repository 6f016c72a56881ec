// Compiles a number-format code into sections of tokens: one pass splits the code into sections and
// raw tokens, a second decides per section what kind it is and what each digit placeholder,
// comma, point and letter means there.
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/limits.h"
#include "core/numbers.h"
#include "spreadsheet/format/number_format.h"

namespace kelvo::format {

using Token = NumberFormat::Token;
using TokenKind = NumberFormat::TokenKind;
using Part = NumberFormat::Part;
using Section = NumberFormat::Section;
using SectionType = NumberFormat::SectionType;
using Condition = NumberFormat::Condition;

namespace {

// What the en-US system long date and time ([$-F800], [$-F400]) show.
constexpr std::string_view kSystemLongDate = "dddd, mmmm d, yyyy";
constexpr std::string_view kSystemTime = "h:mm:ss AM/PM";

// Folds ASCII letters only, whatever the locale, so the bytes of longer UTF-8 characters pass
// unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `at` must not lie past the end of text, or the unsigned subtraction wraps around. Only text is
// folded, so lowerWord has to be given in lower case.
bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view lowerWord) {
    if (text.size() - at < lowerWord.size()) return false;
    for (std::size_t i = 0; i < lowerWord.size(); ++i)
        if (lower(text[at + i]) != lowerWord[i]) return false;
    return true;
}

bool equalsNoCase(std::string_view text, std::string_view lowerWord) {
    return text.size() == lowerWord.size() && startsWithNoCase(text, 0, lowerWord);
}

// Bytes of the UTF-8 character that starts with `lead` (1 for a stray continuation byte).
std::size_t characterLength(unsigned char lead) {
    // The length comes from the lead byte alone: 2 for "é" (0xC3), 3 for "€" (0xE2). Nothing
    // checks that so many bytes follow; the callers cut with substr, which stops at the end of the
    // code.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

bool isDateLetter(char c) {
    const char l = lower(c);
    return l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's';
}

// Raw tokens before a section's kind is known: the final kinds, plus these.
enum class Raw : std::uint8_t { token, comma, percent, slash, literalDigit, dateRun };

// For a comma, percent sign, slash or literal digit, token.symbol keeps the written character, so
// that it can still be shown when it turns out to have no special meaning. A dateRun is described
// by letter and count instead, because its final kind may depend on its neighbours.
struct RawToken {
    Raw raw = Raw::token;
    Token token;
    char letter = 0;  // a dateRun's letter, lower case
    int count = 0;    // a dateRun's length
};

// What tokenize learns about one section before its kind is known. The condition and the two
// system flags come from brackets and leave no token of their own; compile acts on the flags
// before finish sees the draft.
struct SectionDraft {
    std::vector<RawToken> tokens;
    Condition condition = Condition::all;
    bool explicitCondition = false;
    double limit = 0;
    bool systemDate = false;
    bool systemTime = false;
};

}  // namespace

// Holds the state of one compilation: compile cuts the code at its semicolons, tokenize fills a
// draft for each section, and finish picks the section's kind and appends final tokens to the
// format. Text to show is kept in one shared string, format._literals, and tokens refer to it by
// offset and length, which stay valid while the string grows. Errors do not throw but set problem,
// and NumberFormat::compile then discards the half-built format.
struct Compiler {
    NumberFormat& format;
    std::string problem;

    // Only the first message is kept, so a later consequence does not hide its cause. This does
    // not leave the caller: each caller has to return by itself.
    void fail(std::string message) {
        if (problem.empty()) problem = std::move(message);
    }

    std::uint32_t addLiteral(std::string_view text) {
        const auto offset = static_cast<std::uint32_t>(format._literals.size());
        format._literals.append(text);
        return offset;
    }

    // Appends text to the section, extending the last token when that is a literal ending exactly
    // where the stored text ends. For example "ab" in quotes followed by a bare k gives one token
    // of length 3. The test for Raw::token matters because commas, percent signs and slashes also
    // carry the kind literal, but have no stored text to extend.
    void pushLiteral(SectionDraft& section, std::string_view text) {
        if (text.empty()) return;
        std::vector<RawToken>& tokens = section.tokens;
        // Neighbouring literals are one token, so that rendering copies them at once.
        if (!tokens.empty() && tokens.back().raw == Raw::token && tokens.back().token.kind == TokenKind::literal &&
            tokens.back().token.offset + tokens.back().token.length == format._literals.size()) {
            format._literals.append(text);
            tokens.back().token.length += static_cast<std::uint32_t>(text.size());
            return;
        }
        RawToken raw;
        raw.token.kind = TokenKind::literal;
        raw.token.offset = addLiteral(text);
        raw.token.length = static_cast<std::uint32_t>(text.size());
        tokens.push_back(raw);
    }

    // A symbol of 0 means that the token has no character of its own, and appendCharacter then
    // adds nothing for it unless its kind has a fixed spelling.
    void push(SectionDraft& section, Raw kind, TokenKind tokenKind = TokenKind::literal, char symbol = 0) {
        RawToken raw;
        raw.raw = kind;
        raw.token.kind = tokenKind;
        raw.token.symbol = symbol;
        section.tokens.push_back(raw);
    }

    void bracket(SectionDraft& section, std::string_view inside) {
        if (inside.empty()) return;
        const char first = inside[0];
        if (first == '$') {
            // [$symbol-locale]: the symbol is shown, the locale says how; en-US is always used, but
            // the system long date and time stand for whole sections.
            const std::size_t dash = inside.find('-');
            // With a dash, the symbol is what lies between "$" and the dash: [$USD-409] shows
            // "USD". In [$-F800] that is empty and pushLiteral adds no token. Without a dash, all
            // that follows "$" is the symbol.
            pushLiteral(section, inside.substr(1, dash == std::string_view::npos ? std::string_view::npos : dash - 1));
            if (dash != std::string_view::npos) {
                const std::string_view locale = inside.substr(dash + 1);
                if (equalsNoCase(locale, "f800") || equalsNoCase(locale, "x-sysdate")) section.systemDate = true;
                if (equalsNoCase(locale, "f400") || equalsNoCase(locale, "x-systime")) section.systemTime = true;
            }
            return;
        }
        if (first == '<' || first == '>' || first == '=') {
            // `at` is the length of the operator. The operators of two characters are tested
            // before "<" and ">" alone, since "<=5" would otherwise be taken as "<" with "=5" left
            // as its number.
            std::size_t at = 1;
            Condition condition = Condition::equal;
            if (first == '<' && inside.size() > 1 && inside[1] == '=') {
                condition = Condition::lessEqual, at = 2;
            } else if (first == '<' && inside.size() > 1 && inside[1] == '>') {
                condition = Condition::notEqual, at = 2;
            } else if (first == '>' && inside.size() > 1 && inside[1] == '=') {
                condition = Condition::greaterEqual, at = 2;
            } else if (first == '<') {
                condition = Condition::less;
            } else if (first == '>') {
                condition = Condition::greater;
            }
            std::string_view number = inside.substr(at);
            while (!number.empty() && number.front() == ' ') number.remove_prefix(1);
            while (!number.empty() && number.back() == ' ') number.remove_suffix(1);
            try {
                // parseNumber gives either a whole number or a double; both become a double
                // because select compares doubles. [>=100] ends up as greaterEqual with the limit
                // 100.
                const Number parsed = parseNumber(number);
                const auto* whole = std::get_if<std::int64_t>(&parsed);
                section.limit = whole ? static_cast<double>(*whole) : std::get<double>(parsed);
            } catch (const std::runtime_error&) {
                fail("the condition [" + std::string(inside) + "] does not compare with a number");
                return;
            }
            // Set only once the number has been read. A further condition in the same section
            // replaces this one.
            section.condition = condition;
            section.explicitCondition = true;
            return;
        }
        const char letter = lower(first);
        if (letter == 'h' || letter == 'm' || letter == 's') {
            // Elapsed time needs the same letter throughout, in either case: [hh] gives
            // elapsedHours with width 2, while [Magenta] also starts with an m but is dropped as a
            // colour.
            bool same = true;
            for (char c : inside) same = same && lower(c) == letter;
            if (same) {
                RawToken raw;
                raw.token.kind = letter == 'h'   ? TokenKind::elapsedHours
                                 : letter == 'm' ? TokenKind::elapsedMinutes
                                                 : TokenKind::elapsedSeconds;
                raw.token.width = static_cast<std::uint16_t>(inside.size());
                section.tokens.push_back(raw);
                return;
            }
        }
        // Colours ([Red], [Color12]), numeral systems ([DBNum1], [NatNum1]) and anything else in
        // brackets change nothing in the text.
    }

    // Splits one section into raw tokens; `code` is the section's text.
    void tokenize(SectionDraft& section, std::string_view code) {
        // Cases that take a single character leave the switch by break and reach the ++at at the
        // end of the loop. Cases that take more move `at` themselves and continue, so a new case
        // must do one or the other, not both.
        std::size_t at = 0;
        while (at < code.size()) {
            const char c = code[at];
            switch (c) {
                case '"': {
                    const std::size_t end = code.find('"', at + 1);
                    if (end == std::string_view::npos) return fail("a quoted text is not closed");
                    pushLiteral(section, code.substr(at + 1, end - at - 1));
                    at = end + 1;
                    continue;
                }
                case '\\':
                case '_':
                case '*': {
                    if (at + 1 >= code.size())
                        return fail(std::string("the code ends after \"") + c + "\", which needs a character");
                    // The escaped character may take several bytes and has to be skipped whole, or
                    // its remaining bytes would be read as literals of their own.
                    const std::size_t length = characterLength(static_cast<unsigned char>(code[at + 1]));
                    if (c == '\\') pushLiteral(section, code.substr(at + 1, length));
                    if (c == '_') pushLiteral(section, " ");  // the width of the character: one space
                    // "*": fill the cell with the character; in a text of its own, nothing
                    at += 1 + length;
                    continue;
                }
                case '[': {
                    const std::size_t end = code.find(']', at + 1);
                    if (end == std::string_view::npos) return fail("a bracket is not closed");
                    bracket(section, code.substr(at + 1, end - at - 1));
                    at = end + 1;
                    continue;
                }
                case '0':
                case '#':
                case '?':
                    push(section, Raw::token, TokenKind::digit, c);
                    break;
                case '.':
                    push(section, Raw::token, TokenKind::point, c);
                    break;
                case ',':
                    push(section, Raw::comma, TokenKind::literal, c);
                    break;
                case '%':
                    push(section, Raw::percent, TokenKind::literal, c);
                    break;
                case '/':
                    push(section, Raw::slash, TokenKind::literal, c);
                    break;
                case '@':
                    push(section, Raw::token, TokenKind::text);
                    break;
                default:
                    if (c >= '1' && c <= '9') {
                        // Kept apart from "0", which is a placeholder, so that finishFraction can
                        // recognise a written denominator as in "# ?/16". Elsewhere the digit is
                        // shown as it stands.
                        push(section, Raw::literalDigit, TokenKind::literal, c);
                    } else if ((c == 'E' || c == 'e') && at + 1 < code.size() &&
                               (code[at + 1] == '+' || code[at + 1] == '-')) {
                        // An E counts as an exponent only with a sign right after it; otherwise it
                        // falls through to the plain literals. The width records the sign, 1 for
                        // "+" and 0 for "-". The ++at here takes the first of the two characters,
                        // and the one at the end of the loop takes the second.
                        push(section, Raw::token, TokenKind::exponent, c);
                        section.tokens.back().token.width = code[at + 1] == '+' ? 1 : 0;
                        ++at;
                    } else if ((c == 'G' || c == 'g') && startsWithNoCase(code, at, "general")) {
                        push(section, Raw::token, TokenKind::general);
                        at += 7;
                        continue;
                    } else if ((c == 'A' || c == 'a') &&
                               (startsWithNoCase(code, at, "am/pm") || startsWithNoCase(code, at, "a/p"))) {
                        // The length, 5 or 3, tells the long form from the short one, and the text
                        // is stored as the code spells it, so "am/pm" and "AM/PM" remain distinct.
                        const std::size_t length = startsWithNoCase(code, at, "am/pm") ? 5 : 3;
                        RawToken raw;
                        raw.token.kind = TokenKind::ampm;
                        raw.token.offset = addLiteral(code.substr(at, length));
                        raw.token.length = static_cast<std::uint32_t>(length);
                        section.tokens.push_back(raw);
                        at += length;
                        continue;
                    } else if ((c == 'B' || c == 'b') && at + 1 < code.size() &&
                               (code[at + 1] == '1' || code[at + 1] == '2')) {
                        at += 2;  // the calendar of the dates that follow (Gregorian, Hijri): en-US shows Gregorian
                        continue;
                    } else if (isDateLetter(c)) {
                        // A run is counted without regard to case, so "Mm" is a run of two.
                        // Whether an m means month or minute is left to finishDate, which can see
                        // the tokens on both sides.
                        std::size_t end = at + 1;
                        while (end < code.size() && lower(code[end]) == lower(c)) ++end;
                        RawToken raw;
                        raw.raw = Raw::dateRun;
                        raw.letter = lower(c);
                        raw.count = static_cast<int>(end - at);
                        section.tokens.push_back(raw);
                        at = end;
                        continue;
                    } else {
                        // Any other character stands for itself, without quotes or a backslash,
                        // and is stored whole even when it takes several bytes.
                        const std::size_t length = characterLength(static_cast<unsigned char>(c));
                        pushLiteral(section, code.substr(at, length));
                        at += length;
                        continue;
                    }
            }
            ++at;
        }
    }

    static bool isPlaceholder(const RawToken& raw) {
        return raw.raw == Raw::token && raw.token.kind == TokenKind::digit;
    }

    // The raw tokens of a section become its final tokens; `out` collects them.
    void finishDate(SectionDraft& draft, Section& section, std::vector<Token>& out) {
        // Works on the complete list of raw tokens, because an "m" can only be settled from the
        // date tokens around it. Placeholders, commas and similar number signs have no numeric
        // meaning in a date and become plain characters, apart from a point followed by zeros.
        section.type = SectionType::date;
        std::vector<RawToken>& raw = draft.tokens;
        auto isHour = [](const RawToken& t) {
            return (t.raw == Raw::dateRun && t.letter == 'h') ||
                   (t.raw == Raw::token && t.token.kind == TokenKind::elapsedHours);
        };
        auto isSecond = [](const RawToken& t) {
            return (t.raw == Raw::dateRun && t.letter == 's') ||
                   (t.raw == Raw::token && t.token.kind == TokenKind::elapsedSeconds);
        };
        // The tokens that settle the meaning of an "m". AM/PM, literals and points are not among
        // them, so the searches below look past these to the nearest real date token.
        auto isDateToken = [](const RawToken& t) {
            return t.raw == Raw::dateRun || (t.raw == Raw::token && (t.token.kind == TokenKind::elapsedHours ||
                                                                     t.token.kind == TokenKind::elapsedMinutes ||
                                                                     t.token.kind == TokenKind::elapsedSeconds));
        };
        for (std::size_t i = 0; i < raw.size(); ++i) {
            RawToken& t = raw[i];
            Token token = t.token;
            if (t.raw == Raw::dateRun) {
                const int n = t.count;
                switch (t.letter) {
                    case 'y':
                        // One or two letters show the short year, three or more the long one.
                        token.kind = n <= 2 ? TokenKind::year2 : TokenKind::year4;
                        break;
                    case 'd':
                        token.kind = n == 1   ? TokenKind::day
                                     : n == 2 ? TokenKind::day2
                                     : n == 3 ? TokenKind::dayAbbr
                                              : TokenKind::dayFull;
                        break;
                    case 'h':
                        token.kind = n == 1 ? TokenKind::hour : TokenKind::hour2;
                        break;
                    case 's':
                        token.kind = n == 1 ? TokenKind::second : TokenKind::second2;
                        break;
                    default: {  // m: minutes next to an hour or before a second, else the month
                        // Only the nearest date token on each side counts. In "h:mm" the search
                        // backwards meets the hour, in "mm:ss" the search forwards meets the
                        // second, and both give minutes. In "m/d/yyyy" nothing comes before and a
                        // day comes after, so the m is a month. Three letters or more skip the
                        // search, as they are always a month's name.
                        bool minutes = false;
                        if (n <= 2) {
                            for (std::size_t j = i; j-- > 0;)
                                if (isDateToken(raw[j])) {
                                    minutes = isHour(raw[j]);
                                    break;
                                }
                            for (std::size_t j = i + 1; !minutes && j < raw.size(); ++j)
                                if (isDateToken(raw[j])) {
                                    minutes = isSecond(raw[j]);
                                    break;
                                }
                        }
                        if (minutes) {
                            token.kind = n == 1 ? TokenKind::minute : TokenKind::minute2;
                        } else {
                            // Five letters give the initial of the month; four, or more than five,
                            // give its full name.
                            token.kind = n == 1   ? TokenKind::month
                                         : n == 2 ? TokenKind::month2
                                         : n == 3 ? TokenKind::monthAbbr
                                         : n == 5 ? TokenKind::monthLetter
                                                  : TokenKind::monthFull;
                        }
                    }
                }
                out.push_back(token);
                continue;
            }
            if (t.raw == Raw::token && token.kind == TokenKind::point && i + 1 < raw.size() &&
                isPlaceholder(raw[i + 1]) && raw[i + 1].token.symbol == '0') {
                // Fractions of a second: ".0" to ".000"; Excel shows no more than three digits.
                int zeros = 0;
                while (i + 1 < raw.size() && isPlaceholder(raw[i + 1]) && raw[i + 1].token.symbol == '0') ++zeros, ++i;
                // The loop above has consumed all the zeros, leaving i on the last of them. ".00"
                // gives width 2, while ".0000" gives width 3 and its fourth zero does not reappear
                // as a literal.
                token.kind = TokenKind::subsecond;
                token.width = static_cast<std::uint16_t>(zeros < 3 ? zeros : 3);
                // The section remembers the widest fraction among its tokens.
                if (token.width > section.subsecondDigits) section.subsecondDigits = token.width;
                out.push_back(token);
                continue;
            }
            // One AM/PM anywhere in the section sets the flag for the whole section, including
            // hours written before it.
            if (t.raw == Raw::token && token.kind == TokenKind::ampm) section.twelveHour = true;
            if (t.raw == Raw::token &&
                (token.kind == TokenKind::literal || token.kind == TokenKind::ampm ||
                 token.kind == TokenKind::elapsedHours || token.kind == TokenKind::elapsedMinutes ||
                 token.kind == TokenKind::elapsedSeconds || token.kind == TokenKind::text)) {
                out.push_back(token);
                continue;
            }
            // Anything else of the number language is its own character here.
            appendCharacter(out, t);
        }
    }

    // A raw token shown as the character it was written with.
    void appendCharacter(std::vector<Token>& out, const RawToken& t) {
        // Gives back the written form of a token that has no special role where it stands. General
        // and the exponent keep no spelling, so "e+" comes back as "E+"; the others use their
        // symbol.
        std::string_view text;
        switch (t.token.kind) {
            case TokenKind::general:
                text = "General";
                break;
            case TokenKind::exponent:
                text = t.token.width ? "E+" : "E-";
                break;
            default:
                text = std::string_view(&t.token.symbol, t.token.symbol ? 1 : 0);
        }
        if (text.empty()) return;
        Token token;
        token.kind = TokenKind::literal;
        if (!out.empty() && out.back().kind == TokenKind::literal &&
            out.back().offset + out.back().length == format._literals.size()) {
            format._literals.append(text);
            out.back().length += static_cast<std::uint32_t>(text.size());
            return;
        }
        token.offset = addLiteral(text);
        token.length = static_cast<std::uint32_t>(text.size());
        out.push_back(token);
    }

    // Builds a section such as "# ?/?" around the slash that finish found. The caller guarantees a
    // placeholder directly before the slash and a placeholder or a written digit directly after
    // it, so raw[slash + 1] exists and the numerator has at least one digit.
    void finishFraction(SectionDraft& draft, Section& section, std::vector<Token>& out, std::size_t slash) {
        std::vector<RawToken>& raw = draft.tokens;
        section.type = SectionType::fraction;
        std::size_t numeratorStart = slash;
        while (numeratorStart > 0 && isPlaceholder(raw[numeratorStart - 1])) --numeratorStart;
        // The denominator: placeholders, or a number written out.
        std::size_t end = slash + 1;
        // A written denominator starts with a digit from 1 to 9, though zeros may follow: "?/100"
        // arrives as one literal digit and two placeholders and gives 100. The value is therefore
        // not zero, which lets fixedDenominator == 0 mean that placeholders are used.
        if (raw[end].raw == Raw::literalDigit) {
            std::int64_t value = 0;
            while (end < raw.size() &&
                   (raw[end].raw == Raw::literalDigit || (isPlaceholder(raw[end]) && raw[end].token.symbol == '0'))) {
                // The bound stops the value from growing before the multiplication could overflow
                // 64 bits, however many digits are written.
                if (value < 1'000'000'000) value = value * 10 + (raw[end].token.symbol - '0');
                ++end;
            }
            section.fixedDenominator = value;
        } else {
            while (end < raw.size() && isPlaceholder(raw[end])) ++end;
        }
        // Placeholders ahead of the numerator ask for a whole part. "# ?/?" has one, split off by
        // the space, while "?/?" has none.
        for (std::size_t i = 0; i < numeratorStart; ++i)
            if (isPlaceholder(raw[i])) section.wholePart = true;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const RawToken& t = raw[i];
            Token token = t.token;
            if (i >= numeratorStart && i < slash) {
                token.part = Part::numerator;
                ++section.numeratorDigits;
            } else if (i == slash) {
                token.kind = TokenKind::literal;
                appendCharacter(out, t);
                continue;
            } else if (i > slash && i < end) {
                if (section.fixedDenominator != 0) {
                    // The first digit writes the whole denominator as one token; the loop then
                    // passes over the rest, which would otherwise appear a second time.
                    if (i == slash + 1) {
                        token.kind = TokenKind::denominator;
                        token.offset = static_cast<std::uint32_t>(format._literals.size());
                        for (std::size_t j = slash + 1; j < end; ++j) format._literals += raw[j].token.symbol;
                        token.length = static_cast<std::uint32_t>(end - slash - 1);
                        out.push_back(token);
                    }
                    continue;
                }
                token.part = Part::denominator;
                ++section.denominatorDigits;
            } else if (isPlaceholder(t) && i < numeratorStart) {
                token.part = Part::integer;
                ++section.integerDigits;
            } else if (t.raw == Raw::percent) {
                // The scale counts powers of ten, so a percent sign adds 2, a factor of 100. The
                // sign itself is still shown.
                section.scale += 2;
                appendCharacter(out, t);
                continue;
            } else if (t.raw != Raw::token || token.kind == TokenKind::digit || token.kind == TokenKind::point ||
                       token.kind == TokenKind::exponent) {
                appendCharacter(out, t);
                continue;
            }
            out.push_back(token);
        }
    }

    // Goes through the tokens once, with `part` moving from integer to fraction at the first point
    // and to exponent at the first exponent, never backwards. "0.00E+00" gives 1 integer digit, 2
    // fraction digits and 2 exponent zeros.
    void finishNumber(SectionDraft& draft, Section& section, std::vector<Token>& out) {
        std::vector<RawToken>& raw = draft.tokens;
        Part part = Part::integer;
        bool seenPoint = false;
        for (const RawToken& t : raw)
            if (t.raw == Raw::token && t.token.kind == TokenKind::exponent) section.type = SectionType::scientific;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const RawToken& t = raw[i];
            Token token = t.token;
            if (t.raw == Raw::comma) {
                // After a placeholder: between two integer placeholders a thousands separator; at the
                // end of the number (before the point, the exponent or the end) a division by 1000.
                std::size_t end = i;
                while (end < raw.size() && raw[end].raw == Raw::comma) ++end;
                // A comma that does not follow a placeholder, or that stands in the exponent, is
                // ordinary text. In a run of such commas each is shown, because the one before it
                // is not a placeholder either.
                const bool afterDigit = i > 0 && isPlaceholder(raw[i - 1]) && part != Part::exponent;
                if (!afterDigit) {
                    appendCharacter(out, t);
                    continue;
                }
                // Looks past the run of commas for another placeholder, stopping at the exponent,
                // and at the point while still in the integer part. In "#,##0" digits follow,
                // which turns on grouping. In "0,.00" the point ends the search, so the comma
                // divides by 1000.
                bool digitFollows = false;
                for (std::size_t j = end; j < raw.size(); ++j) {
                    if (raw[j].raw == Raw::token && raw[j].token.kind == TokenKind::exponent) break;
                    if (raw[j].raw == Raw::token && raw[j].token.kind == TokenKind::point && part == Part::integer)
                        break;
                    if (isPlaceholder(raw[j])) digitFollows = true;
                }
                if (!digitFollows) {
                    // Each comma of the run takes three powers of ten: "0,," lowers the scale by 6
                    // and shows millions.
                    section.scale -= 3 * static_cast<int>(end - i);
                } else if (part == Part::integer) {
                    section.grouping = true;
                }
                // The run has been dealt with as a whole, so the loop goes on after its last
                // comma.
                i = end - 1;
                continue;
            }
            if (t.raw == Raw::percent) {
                section.scale += 2;
                appendCharacter(out, t);
                continue;
            }
            if (t.raw != Raw::token) {
                appendCharacter(out, t);
                continue;
            }
            switch (token.kind) {
                case TokenKind::digit:
                    token.part = part;
                    if (part == Part::integer) ++section.integerDigits;
                    if (part == Part::fraction) ++section.fractionDigits;
                    if (part == Part::exponent && token.symbol == '0') ++section.exponentZeros;
                    break;
                case TokenKind::point:
                    // Only the first point, and only ahead of the exponent, is the decimal point.
                    // Any later one is shown as a character and does not change the part.
                    if (seenPoint || part == Part::exponent) {
                        appendCharacter(out, t);
                        continue;
                    }
                    seenPoint = true;
                    part = Part::fraction;
                    break;
                case TokenKind::exponent:
                    if (part == Part::exponent) {
                        appendCharacter(out, t);
                        continue;
                    }
                    part = Part::exponent;
                    break;
                default:
                    break;
            }
            out.push_back(token);
        }
    }

    // Chooses the section's kind from its raw tokens, in the order text, date, fraction, number.
    // The order matters: "m/d/yyyy" contains slashes but is a date, and one "@" makes a section
    // text even when it also holds digits or date letters.
    void finish(SectionDraft& draft, Section& section) {
        section.first = static_cast<std::uint32_t>(format._tokens.size());
        section.condition = draft.condition;
        section.explicitCondition = draft.explicitCondition;
        section.limit = draft.limit;
        std::vector<RawToken>& raw = draft.tokens;
        bool date = false;
        bool text = false;
        // The size of the list stands for no fraction. Only the first slash that qualifies is
        // kept.
        std::size_t slash = raw.size();
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const RawToken& t = raw[i];
            if (t.raw == Raw::dateRun ||
                (t.raw == Raw::token &&
                 (t.token.kind == TokenKind::ampm || t.token.kind == TokenKind::elapsedHours ||
                  t.token.kind == TokenKind::elapsedMinutes || t.token.kind == TokenKind::elapsedSeconds)))
                date = true;
            if (t.raw == Raw::token && t.token.kind == TokenKind::text) text = true;
            // A fraction: placeholders before the slash, and placeholders or a number after it.
            if (t.raw == Raw::slash && slash == raw.size() && i > 0 && isPlaceholder(raw[i - 1]) &&
                i + 1 < raw.size() && (isPlaceholder(raw[i + 1]) || raw[i + 1].raw == Raw::literalDigit))
                slash = i;
        }
        std::vector<Token>& out = format._tokens;
        if (text) {
            section.type = SectionType::text;
            for (const RawToken& t : raw) {
                if (t.raw == Raw::token && (t.token.kind == TokenKind::literal || t.token.kind == TokenKind::text)) {
                    out.push_back(t.token);
                } else if (t.raw == Raw::dateRun) {
                    // In a text section date letters have no value to show, so a run is written
                    // out letter by letter, in lower case.
                    for (int k = 0; k < t.count; ++k) {
                        RawToken letter = t;
                        letter.token.symbol = t.letter;
                        appendCharacter(out, letter);
                    }
                } else if (t.raw != Raw::token || t.token.kind == TokenKind::digit ||
                           t.token.kind == TokenKind::point) {
                    appendCharacter(out, t);
                }
            }
        } else if (date) {
            finishDate(draft, section, out);
        } else if (slash < raw.size()) {
            finishFraction(draft, section, out, slash);
            if (section.fixedDenominator == 0 && section.denominatorDigits == 0) fail("a fraction without denominator");
        } else {
            finishNumber(draft, section, out);
        }
        section.last = static_cast<std::uint32_t>(format._tokens.size());
    }

    void compile(std::string_view code) {
        if (code.size() > limits::kMaxFormatCodeBytes) {
            fail("the code of " + std::to_string(code.size()) + " bytes exceeds the limit of " +
                 std::to_string(limits::kMaxFormatCodeBytes) + " bytes");
            return;
        }
        // Sections end at ";" outside quotes, brackets and escapes.
        std::vector<std::string_view> parts;
        // The scan skips quotes, brackets and escapes just as tokenize reads them, so the two have
        // to change together. For example 0;"a;b" gives two sections, because the jump to the
        // closing quote passes over the inner semicolon.
        std::size_t start = 0;
        for (std::size_t at = 0; at < code.size(); ++at) {
            const char c = code[at];
            if (c == '"') {
                const std::size_t end = code.find('"', at + 1);
                if (end == std::string_view::npos) return fail("a quoted text is not closed");
                at = end;
            } else if (c == '[') {
                const std::size_t end = code.find(']', at + 1);
                if (end == std::string_view::npos) return fail("a bracket is not closed");
                at = end;
            } else if (c == '\\' || c == '_' || c == '*') {
                // Skipping one byte is enough even for a longer character, as the further bytes of
                // a UTF-8 character are never equal to an ASCII quote, bracket or semicolon.
                ++at;
            } else if (c == ';') {
                parts.push_back(code.substr(start, at - start));
                start = at + 1;
            }
        }
        // The rest is added even when empty, so there is at least one section, and "0;" counts as
        // two.
        parts.push_back(code.substr(start));
        if (parts.size() > 4)
            return fail("the code has " + std::to_string(parts.size()) + " sections, at most 4 are read");

        std::vector<SectionDraft> drafts(parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            tokenize(drafts[i], parts[i]);
            if (!problem.empty()) return;
            if (drafts[i].systemDate || drafts[i].systemTime) {
                // The system's long date or time replaces the section as written.
                const SectionDraft tags = drafts[i];
                drafts[i] = SectionDraft{};
                tokenize(drafts[i], tags.systemDate ? kSystemLongDate : kSystemTime);
                drafts[i].condition = tags.condition;
                drafts[i].explicitCondition = tags.explicitCondition;
                drafts[i].limit = tags.limit;
            }
        }
        format._sections.resize(parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) finish(drafts[i], format._sections[i]);
        if (!problem.empty()) return;

        // The fourth section is for text, or a last one that shows the text ("@"); the others
        // for numbers.
        const int count = static_cast<int>(parts.size());
        // "0;@" gets text section 1 and one number section, whereas "0;0" gets no text section and
        // two number sections. A fourth section is for text whatever it contains.
        if (count == 4 || format._sections[static_cast<std::size_t>(count - 1)].type == SectionType::text) {
            format._textSection = count - 1;
        }
        format._numberSections = format._textSection >= 0 ? count - 1 : count;
        if (format._numberSections > 3) format._numberSections = 3;

        // Which values each number section takes: explicit conditions first, then Excel's defaults
        // (one section: all; two: >= 0 and < 0; three: > 0, < 0, the rest). With a condition on the
        // first section, the second takes what the first does not.
        const int n = format._numberSections;
        for (int i = 0; i < n; ++i) {
            Section& section = format._sections[static_cast<std::size_t>(i)];
            if (section.explicitCondition) continue;
            // The limit of 0 serves the sign tests below. With three plain sections 5 goes to the
            // first, -5 to the second and 0 to the third.
            section.limit = 0;
            if (i == 0) {
                section.condition = n == 1 ? Condition::all : n == 2 ? Condition::greaterEqual : Condition::greater;
            } else if (i == 1) {
                section.condition = format._sections[0].explicitCondition ? Condition::all : Condition::less;
            } else {
                section.condition = Condition::all;
            }
        }
        // A section that no value of zero or more reaches shows the magnitude of its negative values
        // without a minus sign (the usual second section); any other shows "-" before a negative value.
        std::vector<double> probes = {0.0, std::numeric_limits<double>::denorm_min(),
                                      std::numeric_limits<double>::max()};
        // The section that select picks can change only at a limit. Trying zero, the smallest and
        // largest positive doubles, and each limit with its two neighbours therefore covers every
        // range of values from zero up, without working out how the conditions overlap.
        for (int i = 0; i < n; ++i) {
            const double limit = format._sections[static_cast<std::size_t>(i)].limit;
            for (double probe : {limit, std::nextafter(limit, 1e308), std::nextafter(limit, -1e308)})
                if (probe >= 0) probes.push_back(probe);
        }
        // Runs after all the conditions are set, since select reads them. For "0;(0)" every probe
        // lands in section 0, so section 1 becomes absolute and -5 shows as (5). For "[<5]0;0" the
        // probe 0 reaches the first section and 5 the second, so neither does.
        for (int i = 0; i < n; ++i) {
            bool reachedByPositive = false;
            for (double probe : probes) reachedByPositive = reachedByPositive || format.select(probe) == i;
            format._sections[static_cast<std::size_t>(i)].absolute = !reachedByPositive;
        }

        const Section& first = format._sections[0];
        // True only when General stands alone in a single number section without a condition. A
        // further token, such as a percent sign after it, needs the normal rendering. The token
        // count is tested before the token is read, so an empty section does not index past the
        // end.
        format._general = n == 1 && !first.explicitCondition && first.last == first.first + 1 &&
                          format._tokens[first.first].kind == TokenKind::general;
        if (n == 0) format._general = true;  // only a text section: numbers show as General
    }
};

NumberFormat::NumberFormat() = default;

// Compiles a code without throwing for one that cannot be read: the reason goes into _problem of
// the format that is returned.
NumberFormat NumberFormat::compile(std::string_view code) {
    NumberFormat format;
    format._general = false;
    Compiler compiler{format, {}};
    if (code.empty()) {
        format._general = true;
        return format;
    }
    compiler.compile(code);
    if (!compiler.problem.empty()) {
        // A fresh format takes the place of the partly filled one, so no sections or tokens from
        // before the error remain; only the message is carried over.
        NumberFormat general;
        general._problem = std::move(compiler.problem);
        return general;
    }
    return format;
}

// Returns the index of the first number section whose condition holds, so the order of the
// sections decides where conditions overlap. The result is -1 when none holds, as for 3 under
// "[>5]0", or when there are no number sections. The text section is not considered. A NaN fails
// all the comparisons except notEqual, so it lands in a section with that condition or with
// Condition::all.
int NumberFormat::select(double value) const {
    for (int i = 0; i < _numberSections; ++i) {
        const Section& section = _sections[static_cast<std::size_t>(i)];
        bool match = false;
        switch (section.condition) {
            case Condition::all:
                match = true;
                break;
            case Condition::less:
                match = value < section.limit;
                break;
            case Condition::lessEqual:
                match = value <= section.limit;
                break;
            case Condition::greater:
                match = value > section.limit;
                break;
            case Condition::greaterEqual:
                match = value >= section.limit;
                break;
            case Condition::equal:
                match = value == section.limit;
                break;
            case Condition::notEqual:
                match = value != section.limit;
                break;
        }
        if (match) return i;
    }
    return -1;
}

// Looks the code up by position, so each entry's index must equal its id, and the empty entries
// hold the places of ids 23 to 36. Those ids and any outside 0 to 49 give an empty view, which a
// caller can take to mean that there is no built-in code.
std::string_view builtInFormatCode(std::int64_t id) {
    // ECMA-376 Part 1, 18.8.30, with the locale-dependent ids (5 to 8, 14, 22, 37 to 44) as Excel
    // en-US shows them.
    static constexpr std::string_view codes[50] = {
        "General",
        "0",
        "0.00",
        "#,##0",
        "#,##0.00",
        "\"$\"#,##0_);\\(\"$\"#,##0\\)",
        "\"$\"#,##0_);[Red]\\(\"$\"#,##0\\)",
        "\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)",
        "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)",
        "0%",
        "0.00%",
        "0.00E+00",
        "# ?/?",
        "# ?\?/??",
        "m/d/yyyy",
        "d-mmm-yy",
        "d-mmm",
        "mmm-yy",
        "h:mm AM/PM",
        "h:mm:ss AM/PM",
        "h:mm",
        "h:mm:ss",
        "m/d/yyyy h:mm",
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        "#,##0_);(#,##0)",
        "#,##0_);[Red](#,##0)",
        "#,##0.00_);(#,##0.00)",
        "#,##0.00_);[Red](#,##0.00)",
        "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)",
        "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)",
        "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)",
        "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)",
        "mm:ss",
        "[h]:mm:ss",
        "mm:ss.0",
        "##0.0E+0",
        "@",
    };
    if (id < 0 || id >= 50) return {};
    return codes[id];
}

}  // namespace kelvo::format
