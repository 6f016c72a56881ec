#include "spreadsheet/decoder/number_format.h"

#include <cmath>
#include <string_view>

namespace kelvo {
namespace {

double toReal(const Number& number) {
    if (const auto* whole = std::get_if<std::int64_t>(&number)) return static_cast<double>(*whole);
    return std::get<double>(number);
}

// What the first section of a custom format code shows of a date or a time. Literal text
// (quoted, escaped, after the spacing and fill marks "_" and "*"), conditions, colours and locales
// in brackets, and the AM/PM markers say nothing about it and are passed over.
struct CodeLetters {
    bool elapsed = false;  // [h], [mm], [ss]...: a duration, whose whole days a time of day would drop
    bool date = false;     // d, y, or an m that is not a time's minutes
    bool time = false;     // h or s
};

bool isLetter(char c, char lower) noexcept { return c == lower || c == lower - 'a' + 'A'; }

bool isElapsedBracket(std::string_view inside) noexcept {
    if (inside.empty()) return false;
    const char first = inside[0];
    if (!isLetter(first, 'h') && !isLetter(first, 'm') && !isLetter(first, 's')) return false;
    for (char c : inside) {
        if (c != first && c != (first ^ 0x20)) return false;
    }
    return true;
}

bool startsWithIgnoreCase(std::string_view text, std::string_view lower) noexcept {
    if (text.size() < lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

CodeLetters lettersOf(std::string_view code) {
    // The letters that count, in order, with the ":" and spaces between them dropped, so that the
    // neighbours of an m can be seen.
    std::string kept;
    CodeLetters found;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == ';') break;  // the first section decides
        if (c == '"') {
            const std::size_t end = code.find('"', i + 1);
            if (end == std::string_view::npos) break;
            i = end;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;  // the next character is literal, or a width or a fill
        } else if (c == '[') {
            const std::size_t end = code.find(']', i + 1);
            if (end == std::string_view::npos) break;
            if (isElapsedBracket(code.substr(i + 1, end - i - 1))) found.elapsed = true;
            i = end;
        } else if (startsWithIgnoreCase(code.substr(i), "am/pm")) {
            i += 4;
        } else if (startsWithIgnoreCase(code.substr(i), "a/p")) {
            i += 2;
        } else if (c != ':' && c != ' ') {
            kept.push_back(c);
        }
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const char c = kept[i];
        if (isLetter(c, 'd') || isLetter(c, 'y')) {
            found.date = true;
        } else if (isLetter(c, 'h') || isLetter(c, 's')) {
            found.time = true;
        } else if (isLetter(c, 'm')) {
            std::size_t end = i;
            while (end < kept.size() && isLetter(kept[end], 'm')) ++end;
            auto isTimeLetter = [](char letter) { return isLetter(letter, 'h') || isLetter(letter, 's'); };
            const bool minutes = (i > 0 && isTimeLetter(kept[i - 1])) || (end < kept.size() && isTimeLetter(kept[end]));
            if (!minutes) found.date = true;
            i = end - 1;
        }
    }
    return found;
}

}  // namespace

NumberKind numberKindOf(std::int64_t formatId, const std::string* code) {
    if (code) {
        const std::string& text = *code;
        if (text == "General") return NumberKind::number;
        if (text == "0.0") return NumberKind::oneDecimal;
        if (text == "@") return NumberKind::text;
        if (text == "dd/mm/yy" || text == "dd/mm/yyyy") return NumberKind::date;
        if (text == "hh:mm:ss") return NumberKind::time;
        if (text.find("#0") != std::string::npos) return NumberKind::number;
        const CodeLetters letters = lettersOf(text);
        if (letters.elapsed) return NumberKind::number;
        if (letters.date) return NumberKind::date;
        if (letters.time) return NumberKind::time;
    }
    if ((formatId >= 14 && formatId <= 17) || formatId == 22) return NumberKind::date;
    // Built-in 46 is "[h]:mm:ss", elapsed time: like such a custom code it stays a number.
    if ((formatId >= 18 && formatId <= 21) || formatId == 45 || formatId == 47) return NumberKind::time;
    return NumberKind::number;
}

CellValue numberCellValue(std::string_view text, NumberKind kind, DateSystem dates) {
    switch (kind) {
        case NumberKind::number:
            return toCellValue(numberOf(text));
        case NumberKind::text:
            return std::string(text);
        case NumberKind::date:
            return serialToDateText(numberOf(text), dates);
        case NumberKind::time:
            return serialToTimeText(numberOf(text));
        case NumberKind::oneDecimal: {
            double real = toReal(numberOf(text));
            if (real == 0 && text.starts_with('-')) real = -0.0;  // "-0" read as a real number keeps its sign
            if (std::trunc(real) == real && std::fabs(real) < 1e21) {
                std::string whole = realToCellText(real);
                whole.erase(whole.rfind('.'));
                return whole;
            }
            return real;
        }
    }
    return {};
}

}  // namespace kelvo
