#include "spreadsheet/decoder/number_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvo {
namespace {

struct CodeCase {
    std::int64_t formatId;
    const char* code;  // nullptr: the workbook defines no code for the id
    NumberKind kind;
};

std::string kindName(NumberKind kind) {
    switch (kind) {
        case NumberKind::number:
            return "number";
        case NumberKind::oneDecimal:
            return "oneDecimal";
        case NumberKind::text:
            return "text";
        case NumberKind::date:
            return "date";
        case NumberKind::time:
            return "time";
    }
    return "?";
}

TEST(NumberFormat, KindOfEachCode) {
    const std::vector<CodeCase> cases = {
        // The fixed table comes first.
        {164, "General", NumberKind::number},
        {14, "General", NumberKind::number},  // a code overrides the built-in id
        {164, "0.0", NumberKind::oneDecimal},
        {164, "@", NumberKind::text},
        {164, "dd/mm/yy", NumberKind::date},
        {164, "dd/mm/yyyy", NumberKind::date},
        {164, "hh:mm:ss", NumberKind::time},
        {164, "#,##0.00", NumberKind::number},
        {14, "#,##0", NumberKind::number},
        {164, "yyyy \"#0\"", NumberKind::number},  // "#0" anywhere, quoted or not
        // Dates: d or y in any case, or an m that is not a time's minutes.
        {164, "yyyy-mm-dd", NumberKind::date},
        {164, "d-mmm-yy", NumberKind::date},
        {164, "m/d/yyyy", NumberKind::date},
        {164, "[$-413]d mmmm yyyy", NumberKind::date},
        {164, "DD-MM-YY", NumberKind::date},
        {164, "yyyy-mm-dd hh:mm", NumberKind::date},
        {164, "mmm", NumberKind::date},
        {164, "MMMM\\ YYYY", NumberKind::date},
        {164, "[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy", NumberKind::date},
        {164, "m/d/yy;@", NumberKind::date},
        {2, "yyyy-mm-dd", NumberKind::date},  // the code decides before the id
        // Times: h or s without d or y; m beside h or s, across ":" and spaces, is minutes.
        {164, "h:mm", NumberKind::time},
        {164, "hh:mm AM/PM", NumberKind::time},
        {164, "h:mm a/p", NumberKind::time},
        {164, "mm:ss", NumberKind::time},
        {164, "MM:SS.0", NumberKind::time},
        {164, "hh mm", NumberKind::time},
        {164, "[$-F400]h:mm:ss\\ AM/PM", NumberKind::time},
        {164, "HH:MM:SS", NumberKind::time},
        {164, "[Red]hh:mm", NumberKind::time},
        // Elapsed time stays a number: a time of day would drop its whole days.
        {164, "[h]:mm:ss", NumberKind::number},
        {164, "[mm]:ss", NumberKind::number},
        {164, "[SS]", NumberKind::number},
        {21, "[hh]:mm", NumberKind::number},
        // Letters that are not the code's own say nothing: quoted, escaped, after "_" and "*", bracketed.
        {164, "0 \"days\"", NumberKind::number},
        {164, "0\\d", NumberKind::number},
        {164, "0_d", NumberKind::number},
        {164, "*y0", NumberKind::number},
        {164, "[>100]0;[Red]0", NumberKind::number},
        {164, "[$USD-409] 0.00", NumberKind::number},
        {164, "0;\"d\"yyyy", NumberKind::number},  // only the first section counts
        {164, "\"a;b\" yyyy", NumberKind::date},   // a quoted ";" ends nothing
        {164, "0\\;yyyy", NumberKind::date},       // nor an escaped one
        // Anything else goes by the id, as without a code.
        {164, "0.00", NumberKind::number},
        {164, "#,##0 [$EUR]", NumberKind::number},
        {164, "0%", NumberKind::number},
        {164, "null", NumberKind::number},
        {14, "0.00", NumberKind::date},
        {20, "0%", NumberKind::time},
        {14, nullptr, NumberKind::date},
        {22, nullptr, NumberKind::date},
        {18, nullptr, NumberKind::time},
        {46, nullptr, NumberKind::number},  // "[h]:mm:ss": the time rule would drop its whole days
        {49, nullptr, NumberKind::number},
        {164, nullptr, NumberKind::number},
    };
    for (const CodeCase& c : cases) {
        const std::string code = c.code ? c.code : "";
        EXPECT_EQ(kindName(numberKindOf(c.formatId, c.code ? &code : nullptr)), kindName(c.kind))
            << "id " << c.formatId << ", code " << (c.code ? c.code : "(none)");
    }
}

}  // namespace
}  // namespace kelvo
