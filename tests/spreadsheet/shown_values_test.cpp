// Workbooks read as shown (ReadOptions::values), through the public API: the same formats and values
// saved by xlsxwriter as .xlsx and by LibreOffice as .xls and .ods (tests/data/shown/make_fixtures.sh).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kelvo/spreadsheet.h"

namespace kelvo {
namespace {

const std::string kData = std::string(KELVO_TEST_DATA_DIR) + "/shown/";

struct Read {
    std::vector<Row> rows;  // of the first sheet
    std::vector<std::string> warnings;
};

Read readAsShown(const std::string& name) {
    Read read;
    ReadOptions options;
    options.values = CellValues::shown;
    options.warn = [&](std::string_view message) { read.warnings.emplace_back(message); };
    Spreadsheet book(File(kData + name), options);
    book.readSync();
    read.rows = book.getFirstSheet()->data;
    return read;
}

// Row by row of shown.xlsx: column A names the format, column B holds the value. `excel` is what
// Excel (en-US) shows, by its documentation; `xls` and `ods` where LibreOffice's copies differ.
struct Shown {
    const char* format;
    const char* excel;
    const char* xls = nullptr;
    const char* ods = nullptr;
};
const std::vector<Shown> kShown = {
    {"0%", "50%"},
    {"000000", "000123"},
    {"dd-mm-yyyy", "15-03-2023"},
    {"General", "1.2"},  // 1.1+0.1
    {"0.0", "42.0"},
    {"#,##0.00", "1,234.57"},
    {R"("$"#,##0.00_);[Red]\("$"#,##0.00\))", "($1,234.50)"},
    {"# ?/?", "3/4"},  // " 3/4", trimmed
    {"0.00E+00", "1.23E+04"},
    {"yyyy-mm-dd hh:mm", "2023-03-15 18:00"},
    {"[h]:mm:ss", "36:00:00"},
    {R"("pre "@)", "pre abc"},
    {"General", "TRUE"},
    {"General", "#DIV/0!"},
    // A quote left open: the code cannot be read and its cells show as General. LibreOffice reads the
    // quote as a literal one and writes the code so into the copies.
    {R"(0.0")", "3.14159", R"(3.1")", R"(3.1")"},
    {"General", "1E+20", nullptr, "1E+020"},  // LibreOffice's text in the .ods
    {"General", "0.000001234"},
    {R"(0;-0;"zero")", "zero"},
    {"0;(0)", "(5)"},
    {R"([>=1000]#,##0,"K";0)", "1K"},
    {"h:mm AM/PM", "12:00 PM"},
    {"14", "3/15/2023"},  // the built-in date format
    {"[$€-413] #,##0.00", "€ 1,234.50"},
    {"@", "12"},
    // A formula's text result; LibreOffice's .xls holds 0 as their results (so does the stored reading).
    {"0.00", "text", "0.00"},
    {R"(#,##0;-#,##0;0;"[["@"]]")", "[[xy]]", "0"},
    {"General", "1234567.891"},
};

TEST(ShownValues, EachFormatShowsItsCellsAsTheSpreadsheetDoes) {
    for (const char* file : {"shown.xlsx", "shown.xls", "shown.ods"}) {
        const std::string_view name(file);
        const Read read = readAsShown(file);
        ASSERT_EQ(read.rows.size(), kShown.size()) << file;
        for (std::size_t r = 0; r < kShown.size(); ++r) {
            const Shown& shown = kShown[r];
            const char* expected = name.ends_with(".xls") && shown.xls   ? shown.xls
                                   : name.ends_with(".ods") && shown.ods ? shown.ods
                                                                         : shown.excel;
            ASSERT_EQ(read.rows[r].size(), 2u) << file << " row " << r + 1;
            EXPECT_EQ(read.rows[r][1], expected) << file << " row " << r + 1 << ", format " << shown.format;
        }
        // Once for the code that cannot be read, not for each of its cells.
        if (name.ends_with(".xlsx")) {
            EXPECT_EQ(read.warnings, (std::vector<std::string>{"number format 175 \"0.0\"\" cannot be read (a quoted "
                                                               "text is not closed): its cells are shown as General"}));
        } else {
            EXPECT_TRUE(read.warnings.empty()) << file;
        }
    }
}

// What LibreOffice's CSV export writes of shown.xlsx with its cells as shown, against the shown
// reading: the same texts but where Excel and LibreOffice differ.
TEST(ShownValues, AgreeWithLibreOfficesCsvExportButWhereExcelDiffers) {
    Spreadsheet csv(File(kData + "shown.libreoffice.csv"));
    csv.readSync();
    const std::vector<Row>& libreOffice = csv.getFirstSheet()->data;
    const Read read = readAsShown("shown.xlsx");
    ASSERT_EQ(libreOffice.size(), read.rows.size());
    std::vector<std::string> differences;
    for (std::size_t r = 0; r < read.rows.size(); ++r) {
        if (libreOffice[r].at(1) != read.rows[r].at(1))
            differences.push_back(read.rows[r][0] + ": " + read.rows[r][1] + " / " + libreOffice[r][1]);
    }
    EXPECT_EQ(differences, (std::vector<std::string>{
                               R"(0.0": 3.14159 / 3.1")",  // a code that cannot be read is General here
                               "General: 1E+20 / 1E+020",  // LibreOffice writes three exponent digits
                           }));
}

TEST(ShownValues, WithoutTheOptionTheStoredValuesAreRead) {
    bool warned = false;
    ReadOptions options;
    options.warn = [&](std::string_view) { warned = true; };
    Spreadsheet book(File(kData + "shown.xlsx"), options);
    book.readSync();
    const std::vector<Row>& rows = book.getFirstSheet()->data;
    EXPECT_EQ(rows.at(0).at(1), "0.5");
    EXPECT_EQ(rows.at(2).at(1), "2023-03-15T00:00:00.000");
    EXPECT_EQ(rows.at(12).at(1), "true");
    EXPECT_FALSE(warned);  // the unreadable code is never compiled
}

TEST(ShownValues, DatesCountInTheWorkbooksDateSystem) {
    EXPECT_EQ(readAsShown("shown_1904.xlsx").rows, (std::vector<Row>{{"15-Mar-2023 6:30"}, {"1904-01-01"}}));
}

}  // namespace
}  // namespace kelvo
