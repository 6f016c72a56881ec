// Each .xlsb fixture against its .xlsx twin, the same workbook saved by LibreOffice: both must give the
// same cell texts and backgrounds, except for the cells noted, where the two files truly hold
// different things.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "kelvo/file.h"
#include "kelvo/spreadsheet.h"

namespace kelvo {
namespace {

struct Twin {
    const char* xlsb;
    const char* xlsx;
    // "Sheet!B2 text|background: <xlsb> / <xlsx>", in sheet, row and column order.
    std::vector<std::string> differences;
};

// gtest names the case by its .xlsb file rather than by its bytes.
void PrintTo(const Twin& twin, std::ostream* out) { *out << twin.xlsb; }

std::string cellName(std::size_t row, std::size_t column) {
    std::string letters;
    for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), char('A' + (n - 1) % 26));
    return letters + std::to_string(row + 1);
}

std::vector<std::string> differences(const Spreadsheet& xlsb, const Spreadsheet& xlsx) {
    std::vector<std::string> found;
    if (xlsb.getSheets() != xlsx.getSheets()) found.push_back("sheet names differ");
    for (const std::string& name : xlsb.getSheets()) {
        const Sheet& a = *xlsb.getSheet(name);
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

class XlsbTwinTest : public ::testing::TestWithParam<Twin> {};

TEST_P(XlsbTwinTest, ExportsWhatTheXlsxTwinExports) {
    const std::string dir = std::string(KELVO_TEST_DATA_DIR) + "/xlsb/";
    Spreadsheet xlsb(File(dir + GetParam().xlsb));
    Spreadsheet xlsx(File(dir + GetParam().xlsx));
    xlsb.readSync();
    xlsx.readSync();
    EXPECT_EQ(differences(xlsb, xlsx), GetParam().differences);
}

// The notes, by cause:
// - the record writer's formulas are empty token streams beside their cached results: LibreOffice
//   computes them again, to nothing, where the .xlsb keeps the results;
// - LibreOffice has no truth values: the result of a comparison is the number 0 in its .xlsx;
// - LibreOffice computes formulas again: "B1+#NAME?" is #N/A for it where Excel cached 0;
// - LibreOffice turns a chart sheet into a sheet of cells, which the .xlsb leaves out as XLSX does.
// Numbers agree to the last digit: LibreOffice's .xlsx keeps 15 significant digits, and each number
// of the fixtures needs no more, but for the writer's formula results, which LibreOffice drops.
const std::vector<Twin> kTwins = {
    {"cells_writer.xlsb",
     "cells_writer.xlsx",
     {"Cells!E2 text: 7 / ", "Cells!E3 text: ab / ", "Cells!C4 text: true / ", "Cells!D4 text: #VALUE! / ",
      "Cells!E4 text: 0.30000000000000004 / ", "Cells!E5 text: 0.3333333333333333 / "}},
    {"dates_writer.xlsb", "dates_writer.xlsx", {}},
    {"dates1904_writer.xlsb", "dates1904_writer.xlsx", {}},
    {"sheets_writer.xlsb", "sheets_writer.xlsx", {}},
    {"any_sheets_excel.xlsb", "any_sheets_excel.xlsx", {"sheet names differ"}},
    {"date_excel.xlsb", "date_excel.xlsx", {}},
    {"date_1904_excel.xlsb", "date_1904_excel.xlsx", {}},
    {"issue127_excel.xlsb", "issue127_excel.xlsx", {}},
    {"issue_182_excel.xlsb", "issue_182_excel.xlsx", {}},
    {"issue_186_excel.xlsb", "issue_186_excel.xlsx", {}},
    {"issue_419_excel.xlsb", "issue_419_excel.xlsx", {}},
    {"issues_excel.xlsb",
     "issues_excel.xlsx",
     {"datatypes!A4 text: false / 0", "Sheet1!A2 text: 0 / #N/A", "issue6!A4 text: false / 0"}},
    {"picture_excel.xlsb", "picture_excel.xlsx", {}},
    {"issue_666_lost_sheets_other.xlsb", "issue_666_lost_sheets_other.xlsx", {}},
    {"issue_666_panic_other.xlsb", "issue_666_panic_other.xlsx", {}},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, XlsbTwinTest, ::testing::ValuesIn(kTwins), [](const auto& param) {
    std::string name = param.param.xlsb;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '.' || c == '-'; }, '_');
    return name;
});

}  // namespace
}  // namespace kelvo
