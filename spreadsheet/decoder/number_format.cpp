#include "spreadsheet/decoder/number_format.h"

#include <cmath>

namespace kelvo {
namespace {

double toReal(const Number& number) {
    if (const auto* whole = std::get_if<std::int64_t>(&number)) return static_cast<double>(*whole);
    return std::get<double>(number);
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
    }
    if ((formatId >= 14 && formatId <= 17) || formatId == 22) return NumberKind::date;
    if ((formatId >= 18 && formatId <= 21) || (formatId >= 45 && formatId <= 47)) return NumberKind::time;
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
