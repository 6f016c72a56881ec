#include "kelvo/spreadsheet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace kelvo {
namespace {

std::string refusal(const std::string& path) {
    try {
        Spreadsheet{File(path)};
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "accepted";
}

TEST(Spreadsheet, ChecksTheExtensionIgnoringCase) {
    struct Case {
        const char* path;
        const char* answer;
    };
    for (const Case& c : {
             Case{"BOOK.XLSX", "accepted"},
             Case{"a.Xlsm", "accepted"},
             Case{"report.tar.xlsx", "accepted"},
             Case{"x.ods", "accepted"},
             Case{"x.CSV", "accepted"},
             Case{"x.tsv", "accepted"},
             Case{"dir.xlsx/book", "Unhandled format '.'."},
             Case{"book.", "Unhandled format '.'."},
             Case{"book.XLS", "accepted"},
             Case{"book.xlsb", "accepted"},
             Case{"book.numbers", "Unhandled format '.numbers'."},
             Case{"book.xlsx.bak", "Unhandled format '.bak'."},
         }) {
        EXPECT_EQ(refusal(c.path), c.answer) << c.path;
    }
    EXPECT_EQ(Spreadsheet::getSupportedFileExtensions(),
              (std::vector<std::string>{"xlsx", "xlsm", "xlsb", "xls", "ods", "csv", "tsv"}));
}

TEST(Spreadsheet, SheetLookup) {
    Spreadsheet book{File("b.xlsx")};
    EXPECT_TRUE(book.isEmpty());
    EXPECT_EQ(book.getFirstSheet(), Sheet::zero());
    EXPECT_NE(book.getSheet("x"), book.getSheet("x"));  // a new empty sheet on every call
    book.sheets.put("Sheet1", std::make_shared<Sheet>(std::vector<Row>{{"a"}}));
    book.sheets.put("Other", std::make_shared<Sheet>());
    book.sheets.put("Sheet1", std::make_shared<Sheet>(std::vector<Row>{{"b"}}));  // replaces in place
    EXPECT_EQ(book.getSheets(), (std::vector<std::string>{"Sheet1", "Other"}));
    EXPECT_EQ(book.getFirstSheet()->data, (std::vector<Row>{{"b"}}));
    EXPECT_TRUE(book.getSheet("sheet1")->data.empty());
}

TEST(Spreadsheet, WritesTsvNamedAfterTargetAndSheet) {
    testing::TempDir dir;
    Spreadsheet book{File("b.xlsx")};
    book.sheets.put("S", std::make_shared<Sheet>(std::vector<Row>{{"a", "", "c"}, {"d", "e\rf"}}));
    book.sheets.put("Empty", std::make_shared<Sheet>());
    struct Case {
        const char* target;
        const char* output;
    };
    for (const Case& c : {Case{"out.tsv", "out_S.tsv"}, Case{"out", "out_S.tsv"}, Case{"a.b.tsv", "a.b_S.tsv"}}) {
        auto written = book.writeSync("S", File(dir.file(c.target)));
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].path(), dir.file(c.output));
        EXPECT_EQ(testing::TempDir::read(written[0].path()), "a\t\tc\nd\te\rf\t\n");
    }
    EXPECT_TRUE(book.writeSync("s", File(dir.file("out.tsv"))).empty());
    auto empty = book.writeSync("Empty", File(dir.file("out.tsv")));
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(empty[0].path()), 0u);
}

TEST(Spreadsheet, ReplacesAnExportWholeAndLeavesNoTemporaryFile) {
    testing::TempDir dir;
    dir.write("out_S.tsv", "old content that is longer than the new one\n");
    Spreadsheet book{File("b.csv")};
    book.sheets.put("S", std::make_shared<Sheet>(std::vector<Row>{{"new"}}));
    book.writeSync("S", File(dir.file("out.tsv")));
    EXPECT_EQ(testing::TempDir::read(dir.file("out_S.tsv")), "new\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    EXPECT_THROW(book.writeSync("S", File(dir.file("missing/out.tsv"))), std::runtime_error);
}

// The export is written in pieces, filled on two threads for a big sheet: a sheet of several
// megabytes, with rows of many lengths and one larger than a piece, must come out as toTsv gives it,
// and a sink that fails must end the writing with its error.
TEST(Spreadsheet, WritesABigSheetInPiecesAsToTsvGivesIt) {
    testing::TempDir dir;
    std::vector<Row> rows;
    for (int i = 0; i < 100000; ++i) rows.push_back({"K" + std::to_string(i), std::string(i % 97, 'x'), ""});
    rows.push_back({std::string(3u << 20, 'y')});  // one row larger than a piece
    Spreadsheet book{File("b.csv")};
    book.sheets.put("S", std::make_shared<Sheet>(std::move(rows)));
    const std::string whole = Spreadsheet::toTsv(*book.getSheet("S"));
    EXPECT_EQ(testing::TempDir::read(book.writeSync("S", File(dir.file("out.tsv")))[0].path()), whole);
    std::string pieces;
    Spreadsheet::writeTsv(*book.getSheet("S"), [&](std::string_view piece) { pieces += piece; });
    EXPECT_EQ(pieces, whole);
    int calls = 0;
    EXPECT_THROW(Spreadsheet::writeTsv(*book.getSheet("S"),
                                       [&](std::string_view) {
                                           if (++calls == 2) throw std::runtime_error("disk full");
                                       }),
                 std::runtime_error);
    EXPECT_EQ(calls, 2);
}

TEST(Spreadsheet, RefusesSheetNamesThatLeaveTheDirectory) {
    testing::TempDir dir;
    Spreadsheet book{File("b.xlsx")};
    for (const std::string& name : std::vector<std::string>{"a/b", "..\\x", std::string("a\0b", 3)}) {
        book.sheets.put(name, std::make_shared<Sheet>(std::vector<Row>{{"x"}}));
        EXPECT_THROW(book.writeSync(name, File(dir.file("out.tsv"))), std::invalid_argument) << name;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 0);
}

}  // namespace
}  // namespace kelvo
