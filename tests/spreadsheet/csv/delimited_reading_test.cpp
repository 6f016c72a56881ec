// Reading CSV and TSV files into a workbook: separator guessing, the sheet built from the rows,
// and the failures.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "kelvo/file.h"
#include "kelvo/sheet.h"
#include "kelvo/spreadsheet.h"
#include "spreadsheet/csv/csv.h"
#include "tests/support/temp_dir.h"

namespace kelvo {
namespace {

using Data = std::vector<Row>;

struct ReadingCase {
    const char* name;
    const char* fileName;
    std::string content;
    std::variant<Data, std::string> expected;  // the cleaned cells of Sheet1, or the error message
};

std::variant<Data, std::string> readSheet1(const std::string& path) {
    Spreadsheet book{File(path)};
    try {
        book.readSync();
    } catch (const std::runtime_error& e) {
        return std::string(e.what());
    }
    EXPECT_EQ(book.getSheets(), std::vector<std::string>{"Sheet1"});
    const auto sheet = book.getSheet("Sheet1");
    for (std::size_t r = 0; r < sheet->data.size(); ++r) {
        EXPECT_EQ(sheet->style[r], StyleRow(sheet->data[r].size(), Style())) << "row " << r;
    }
    return sheet->data;
}

TEST(DelimitedReading, ReadsFilesIntoSheet1) {
    const std::vector<ReadingCase> cases{
        {"empty file", "empty.csv", "", Data{}},
        {"empty line is a row of empty cells", "a.csv", "a,b\n\nc,d\n", Data{{"a", "b"}, {"", ""}, {"c", "d"}}},
        {"lone separators and a trailing one", "a.csv", "x,y\n,\n,,\na,b,\n",
         Data{{"x", "y"}, {"", ""}, {"", ""}, {"a", "b"}}},
        {"quoted separator and doubled quotes", "a.csv", "\"a,b\",\"say \"\"hi\"\"\"\r\n", Data{{"a,b", "say \"hi\""}}},
        {"multi-line quoted field joined by CR LF", "a.csv", "id,text\n1,\"line1\nline2\"\n",
         Data{{"id", "text"}, {"1", "line1\r&hrtline2"}}},
        {"CR-only line ends", "a.csv", "a,b\rc,d\r", Data{{"a", "b"}, {"c", "d"}}},
        {"byte-order mark dropped", "a.csv",
         "\xEF\xBB\xBF"
         "a,b\n",
         Data{{"a", "b"}}},
        {"semicolon file re-read", "a.csv", "a;b\nc;d\n", Data{{"a", "b"}, {"c", "d"}}},
        {"semicolon file with quoted fields after unquoted ones", "a.csv", "K001;\"Straat 1; bus 2\";Gent\n",
         Data{{"K001", "Straat 1; bus 2", "Gent"}}},
        {"semicolon file of quoted fields only", "a.csv", "\"a\";\"b\"\n", Data{{"a", "b"}}},
        {"one column read by the tab fallback, quotes kept", "a.csv", "\"a\"\n\"b\"\n", Data{{"\"a\""}, {"\"b\""}}},
        {"one-field first row leads to the tab fallback", "a.csv", "title\na,b\n", Data{{"title"}, {"a,b"}}},
        {"tabs found by the tab fallback", "a.csv", "a\tb\n", Data{{"a", "b"}}},
        {"empty first row is no reason to retry", "a.csv", "\na;b\n", Data{{""}, {"a;b"}}},
        {"TSV file", "a.tsv", "a,b\t\"c\td\"\n", Data{{"a,b", "c&tab;d"}}},
        {"TSV extension in capitals, never retried", "A.TSV", "\"a\"\n", Data{{"a"}}},
        {"CSV extension in capitals", "A.CSV", "a,b\n", Data{{"a", "b"}}},
        {"quote inside an unquoted field", "a.csv", "a\"b\n", std::string("Invalid row!")},
        {"unclosed quoted field", "a.csv", "a,\"b\nc\n", std::string("incomplete or invalid last row")},
        {"text after a closing quote", "a.csv", "\"a\"b\nc,d\n", std::string("incomplete or invalid last row")},
        {"semicolon reading of one field keeps the comma error", "a.csv", "\"a\";\n",
         std::string("incomplete or invalid last row")},
        {"semicolon reading with an empty first row keeps the comma error", "a.csv", "\n\"a\";\"b\"\n",
         std::string("incomplete or invalid last row")},
        {"multi-line field in a TSV file", "a.tsv", "1\t\"line1\nline2\"\n", std::string("Invalid row!")},
    };
    testing::TempDir dir;
    for (const ReadingCase& c : cases) {
        const std::string path = dir.write(c.fileName, c.content);
        EXPECT_EQ(readSheet1(path), c.expected) << c.name;
    }
}

// Row errors reach the caller as thrown, not wrapped with the file's name: callers tell them by kind
// or compare their fixed messages.
TEST(DelimitedReading, RowErrorsReachTheCallerByKind) {
    struct Case {
        const char* content;
        CsvError::Kind kind;
        const char* message;
    };
    const Case cases[] = {
        {"a\"b\n", CsvError::Kind::invalidRow, "Invalid row!"},
        {"a,\"b\nc\n", CsvError::Kind::incompleteLastRow, "incomplete or invalid last row"},
        {"\"a\";\n", CsvError::Kind::incompleteLastRow, "incomplete or invalid last row"},
    };
    testing::TempDir dir;
    for (const Case& c : cases) {
        Spreadsheet book{File(dir.write("a.csv", c.content))};
        try {
            book.readSync();
            ADD_FAILURE() << "read: " << c.content;
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), ErrorCode::invalidContent) << c.content;
            EXPECT_STREQ(e.what(), c.message) << c.content;
            try {
                std::rethrow_if_nested(e);
                ADD_FAILURE() << "nothing nested: " << c.content;
            } catch (const CsvError& nested) {
                EXPECT_EQ(nested.kind(), c.kind) << c.content;
            }
        }
    }
}

TEST(DelimitedReading, MalformedUtf8FailsNamingFileAndOffset) {
    testing::TempDir dir;
    const std::string path = dir.write("bad.csv", "a,b\n\xC3\x28");
    EXPECT_EQ(readSheet1(path), (std::variant<Data, std::string>(path + ": malformed UTF-8 at byte offset 4")));
}

TEST(DelimitedReading, MissingFileFails) {
    testing::TempDir dir;
    EXPECT_THROW(Spreadsheet{File(dir.file("missing.csv"))}.readSync(), std::runtime_error);
}

TEST(DelimitedReading, FailingReadLeavesSheetsAsTheyWere) {
    testing::TempDir dir;
    const std::string path = dir.write("book.csv", "a,\"b\n");
    Spreadsheet book{File(path)};
    const auto first = std::make_shared<Sheet>(Data{{"old"}});
    const auto other = std::make_shared<Sheet>(Data{{"other"}});
    book.sheets.put("Sheet1", first);
    book.sheets.put("Other", other);

    EXPECT_THROW(book.readSync(), std::runtime_error);
    EXPECT_EQ(book.getSheets(), (std::vector<std::string>{"Sheet1", "Other"}));
    EXPECT_EQ(book.getSheet("Sheet1"), first);
    EXPECT_EQ(book.getSheet("Other"), other);

    // A later successful read replaces every sheet: the file has only Sheet1.
    dir.write("book.csv", "a,b\n");
    book.readSync();
    EXPECT_EQ(book.getSheets(), (std::vector<std::string>{"Sheet1"}));
    EXPECT_EQ(book.getSheet("Sheet1")->data, (Data{{"a", "b"}}));
}

}  // namespace
}  // namespace kelvo
