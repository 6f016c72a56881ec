// Each .xls fixture against its .xlsx twin, written from the same workbook by the same program: both
// must give the same cell texts and backgrounds, except for the cells noted, where the two files
// truly hold different things.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "kelvo/file.h"
#include "kelvo/spreadsheet.h"
#include "tests/support/decoded.h"

namespace kelvo {
namespace {

struct Twin {
    const char* xls;
    const char* xlsx;
    // "Sheet!B2 text|background: <xls> / <xlsx>", in sheet, row and column order.
    std::vector<std::string> differences;
};

// gtest names the case by its .xls file rather than by its bytes.
void PrintTo(const Twin& twin, std::ostream* out) { *out << twin.xls; }

std::string cellName(std::size_t row, std::size_t column) {
    std::string letters;
    for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), char('A' + (n - 1) % 26));
    return letters + std::to_string(row + 1);
}

std::vector<std::string> differences(const Spreadsheet& xls, const Spreadsheet& xlsx) {
    std::vector<std::string> found;
    if (xls.getSheets() != xlsx.getSheets()) found.push_back("sheet names differ");
    for (const std::string& name : xls.getSheets()) {
        const Sheet& a = *xls.getSheet(name);
        const Sheet& b = *xlsx.getSheet(name);
        const std::size_t rows = std::max(a.data.size(), b.data.size());
        for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t columns =
                std::max(r < a.data.size() ? a.data[r].size() : 0, r < b.data.size() ? b.data[r].size() : 0);
            for (std::size_t c = 0; c < columns; ++c) {
                auto text = [&](const Sheet& s) {
                    return r < s.data.size() && c < s.data[r].size() ? s.data[r][c] : std::string("(none)");
                };
                auto background = [&](const Sheet& s) {
                    return r < s.style.size() && c < s.style[r].size() ? s.style[r][c].backgroundColor()
                                                                       : std::string("(none)");
                };
                const std::string place = name + "!" + cellName(r, c);
                if (text(a) != text(b)) found.push_back(place + " text: " + text(a) + " / " + text(b));
                if (background(a) != background(b))
                    found.push_back(place + " background: " + background(a) + " / " + background(b));
            }
        }
    }
    return found;
}

class XlsTwinTest : public ::testing::TestWithParam<Twin> {};

TEST_P(XlsTwinTest, ExportsWhatTheXlsxTwinExports) {
    const std::string dir = std::string(KELVO_TEST_DATA_DIR) + "/xls/";
    Spreadsheet xls(File(dir + GetParam().xls));
    Spreadsheet xlsx(File(dir + GetParam().xlsx));
    xls.readSync();
    xlsx.readSync();
    EXPECT_EQ(differences(xls, xlsx), GetParam().differences);
}

// The notes, by cause:
// - gnumeric keeps an XLSX escape it read ("_x0041_") as literal text in the .xls and writes it
//   again in its .xlsx, where it is read as the escape it is;
// - BIFF5 holds texts in a code page (1252 here): what it cannot hold, gnumeric wrote as "?";
// - LibreOffice's .xlsx keeps 15 significant digits of a number, its .xls the whole double; its .xls
//   holds the number 0 as the stored result of a formula with a text result;
// - gnumeric's .xls swaps the two colours of a pattern that is not solid.
// The dates now agree: a custom code such as gnumeric's 53 "m/d/yy h:mm" reads as a date as the
// built-in id 22 of its .xlsx does; and the backgrounds agree where both files give a fill's shown
// colour (a solid fill's pattern colour).
const std::vector<Twin> kTwins = {
    {"cells_libreoffice.xls",
     "cells_libreoffice.xlsx",
     {"Cells!E3 text: 0.3333333333333333 / 0.333333333333333", "Cells!D4 text: 0 / ab"}},
    {"cells_gnumeric.xls",
     "cells_gnumeric.xlsx",
     {"Cells!E1 text: cr_x000D_&hrtlf / cr\r&hrtlf", "Cells!D2 text: _x0041_ literal / A literal"}},
    {"cells_biff5.xls",
     "cells_gnumeric.xlsx",
     {"Cells!E1 text: cr_x000D_&hrtlf / cr\r&hrtlf", "Cells!B2 text: ?? / 漢字", "Cells!C2 text: ? smile / 😀 smile",
      "Cells!D2 text: _x0041_ literal / A literal"}},
    {"dates_libreoffice.xls", "dates_libreoffice.xlsx", {}},
    {"dates_gnumeric.xls", "dates_gnumeric.xlsx", {}},
    {"dates_biff5.xls", "dates_gnumeric.xlsx", {}},
    {"sheets_libreoffice.xls", "sheets_libreoffice.xlsx", {}},
    {"sheets_gnumeric.xls",
     "sheets_gnumeric.xlsx",
     {"Colours!C1 background: FFFF0000 / FF00FFFF", "Colours!C2 background: FFFF0000 / FF00FFFF",
      "Merged!B2 background: FFFFFFFF / FF00FF00"}},
    {"layout_libreoffice.xls",
     "layout_libreoffice.xlsx",
     {"Texts!A2 text: 0 / tab&tab;inside", "Texts!B2 text: 0 / break&hrtinside"}},
    {"layout_gnumeric.xls", "layout_gnumeric.xlsx", {}},
    {"layout_biff5.xls", "layout_gnumeric.xlsx", {"Texts!A3 text: Grüße € ? / Grüße € 😀"}},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, XlsTwinTest, ::testing::ValuesIn(kTwins), [](const auto& param) {
    std::string name = param.param.xls;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '.' || c == '-'; }, '_');
    return name;
});

}  // namespace
}  // namespace kelvo
