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

// The comparison is of whole variants, so the alternative held matters as much as the value: a row
// holding Data must be read, a row holding a string must fail with exactly that text.
struct ReadingCase {
    const char* name;
    const char* fileName;
    // A std::string rather than a C string because some contents hold NUL bytes. The UTF-16LE rows
    // pass an explicit length, 8 or 9, without which the text would end at the first NUL, after
    // one byte.
    std::string content;
    std::variant<Data, std::string> expected;  // the cleaned cells of Sheet1, or the error message
    // Last and defaulted, so that rows reading with the reader's own guesses can leave it out.
    ReadOptions options = {};
};

ReadOptions separatedBy(char32_t separator) {
    ReadOptions options;
    options.separator = separator;
    return options;
}

ReadOptions encodedIn(const std::string& encoding) {
    ReadOptions options;
    options.encoding = encoding;
    return options;
}

// The cells of Sheet1, or the error message with the file's path written as <file>.
std::variant<Data, std::string> readSheet1(const std::string& path, const ReadOptions& options = {}) {
    // Made outside the try block: options refused by the constructor throw through to the test
    // instead of turning into an answer that could be compared.
    Spreadsheet book{File(path), options};
    try {
        book.readSync();
    } catch (const std::runtime_error& e) {
        std::string message = e.what();
        // The temporary path differs from run to run, so expected texts can only be fixed once it
        // is replaced. Each pass replaces one occurrence and searches again from the start, until
        // find returns npos.
        for (std::size_t at; (at = message.find(path)) != std::string::npos;)
            message.replace(at, path.size(), "<file>");
        return message;
    }
    // Non-fatal checks, since the fatal ASSERT forms of GoogleTest need a function returning void.
    EXPECT_EQ(book.getSheets(), std::vector<std::string>{"Sheet1"});
    const auto sheet = book.getSheet("Sheet1");
    for (std::size_t r = 0; r < sheet->data.size(); ++r) {
        // Delimited text carries no formatting, so a row of two cells must come with exactly two
        // default styles: the style grid keeps the shape of the data.
        EXPECT_EQ(sheet->style[r], StyleRow(sheet->data[r].size(), Style())) << "row " << r;
    }
    return sheet->data;
}

TEST(DelimitedReading, ReadsFilesIntoSheet1) {
    // Expected rows are as the sheet holds them, not as the file spells them. After "x,y" the rows
    // ",," and "a,b," lose their empty third field, while an empty line is padded to two cells.
    // "title" above "a,b" falls back to tabs, so "a,b" stays one cell. Offsets count bytes from
    // zero: in "a,b\r\nc\xE9,d" the first line takes 0 to 4, c is 5 and the bad byte 6. The UTF-8
    // mark is a literal of its own because the hex escape \xBF would otherwise swallow the letter
    // a that follows.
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
        {"quote inside an unquoted field", "a.csv", "a,b\na\"b\n", std::string("<file>, line 2: Invalid row!")},
        {"unclosed quoted field: the line where it opened", "a.csv", "a,b\r\nc,\"d\ne\n",
         std::string("<file>, line 2: incomplete or invalid last row")},
        {"unclosed field after a closed one over lines", "a.csv", "a,\"b\nc\",\"d\ne\n",
         std::string("<file>, line 2: incomplete or invalid last row")},
        {"text after a closing quote", "a.csv", "\"a\"b\nc,d\n",
         std::string("<file>, line 1: incomplete or invalid last row")},
        {"semicolon reading of one field keeps the comma error", "a.csv", "\"a\";\n",
         std::string("<file>, line 1: incomplete or invalid last row")},
        {"semicolon reading with an empty first row keeps the comma error", "a.csv", "\n\"a\";\"b\"\n",
         std::string("<file>, line 2: incomplete or invalid last row")},
        {"multi-line field in a TSV file", "a.tsv", "0\r1\t\"line1\nline2\"\n",
         std::string("<file>, line 2: Invalid row!")},
        // A chosen separator replaces the guess, with the comma set-up's quotes over lines, and no retry.
        {"separator: a title line no longer steers the guess", "a.csv", "Klanten export,\na;b\n",
         Data{{"Klanten export,", ""}, {"a", "b"}}, separatedBy(U';')},
        {"separator: one column read as one column", "a.csv", "title\n\"a,b\"\n", Data{{"title"}, {"a,b"}},
         separatedBy(U',')},
        {"separator: pipe, quoted over lines", "a.csv", "a|\"b|\nc\"\n", Data{{"a", "b|\r&hrtc"}}, separatedBy(U'|')},
        {"separator: tab in a .tsv, quoted over lines", "a.tsv", "a\t\"b\nc\"\n", Data{{"a", "b\r&hrtc"}},
         separatedBy(U'\t')},
        {"separator: no retry after an error", "a.csv", "a;\"b\n",
         std::string("<file>, line 1: incomplete or invalid last row"), separatedBy(U';')},
        // Text that is not UTF-8: a byte-order mark names its encoding, else the option must.
        {"malformed UTF-8 names the line and the remedy", "a.csv", "a,b\r\nc\xE9,d\n",
         std::string("<file>, line 2: malformed UTF-8 at byte offset 6 (text in another encoding needs its name, e.g. "
                     "--encoding windows-1252)")},
        {"UTF-16LE without a mark, named", "a.csv", std::string("a\0,\0\xE9\0\n\0", 8), Data{{"a", "\xC3\xA9"}},
         encodedIn("utf-16le")},
        {"bytes that do not decode in the named encoding", "a.csv", std::string("a\0,\0b\0\n\0c", 9),
         std::string("<file>, line 2: not utf-16le text at byte offset 8"), encodedIn("utf-16le")},
        {"a UTF-8 mark under a named encoding is dropped too", "a.csv",
         "\xEF\xBB\xBF"
         "a,b\n",
         Data{{"a", "b"}}, encodedIn("UTF-8")},
        {"a workbook named as CSV is said for what it is", "a.csv", "PK\x03\x04\xFF",
         std::string("<file> is not CSV text (it is a ZIP archive)")},
    };
    // One directory serves the whole table. Most rows reuse the name a.csv, so each file must be
    // read before the next row overwrites it.
    testing::TempDir dir;
    for (const ReadingCase& c : cases) {
        // The name is part of the case: its extension, in either letter case, decides between the
        // CSV and the TSV reading.
        const std::string path = dir.write(c.fileName, c.content);
        EXPECT_EQ(readSheet1(path, c.options), c.expected) << c.name;
    }
}

// The same customers saved in each encoding (tests/data/csv/encodings, made with iconv) read alike:
// by their byte-order mark, which wins over a name, or by the encoding named.
TEST(DelimitedReading, ReadsEncodingsByTheirMarkOrName) {
    const std::string folder = std::string(KELVO_TEST_DATA_DIR) + "/csv/encodings/";
    // Cells are expected as UTF-8 bytes whatever the file's encoding. The euro sign and the oe
    // ligature have different byte values in Windows-1252 and ISO-8859-15, so decoding one as the
    // other would show here.
    const Data customers{{"Naam", "Stad", "Opmerking"},
                         {"Jos\xC3\xA9 M\xC3\xBCller", "Li\xC3\xA8ge", "Prijs 5 \xE2\x82\xAC; \"\xC5\x93uvre\""},
                         {"\xC3\x85sa", "Z\xC3\xBCrich", ""}};
    struct Case {
        const char* file;
        const char* encoding;
    };
    // The big-endian UTF-16 file is named windows-1252 on purpose: the wrong name must lose to the
    // mark.
    for (const Case& c :
         {Case{"customers.utf8.csv", ""}, Case{"customers.utf16le-bom.csv", ""}, Case{"customers.utf16be-bom.csv", ""},
          Case{"customers.utf32le-bom.csv", ""}, Case{"customers.utf32be-bom.csv", ""},
          Case{"customers.utf16le.csv", "UTF-16LE"}, Case{"customers.utf16le-bom.csv", "utf-16"},
          Case{"customers.utf16be-bom.csv", "windows-1252"}, Case{"customers.windows-1252.csv", "windows-1252"},
          Case{"customers.iso-8859-15.csv", "iso-8859-15"}}) {
        // The variant is spelled out because it has no comparison with plain Data, and bracketed
        // because the comma between its template arguments would split the macro's arguments.
        EXPECT_EQ(readSheet1(folder + c.file, encodedIn(c.encoding)), (std::variant<Data, std::string>(customers)))
            << c.file << " " << c.encoding;
    }
    EXPECT_EQ(readSheet1(folder + "customers.shift_jis.csv", encodedIn("shift_jis")),
              (std::variant<Data, std::string>(
                  Data{{"Naam", "Stad"}, {"\xE5\xB1\xB1\xE7\x94\xB0", "\xE6\x9D\xB1\xE4\xBA\xAC"}})));
    // Without its name, Windows-1252 is malformed UTF-8 at the first accented letter.
    EXPECT_EQ(readSheet1(folder + "customers.windows-1252.csv"),
              (std::variant<Data, std::string>("<file>, line 2: malformed UTF-8 at byte offset 23 (text in another "
                                               "encoding needs its name, e.g. --encoding windows-1252)")));
}

// Options the reader cannot use are refused when the workbook is made, whatever its format.
TEST(DelimitedReading, RefusesOptionsItCannotUse) {
    // Each entry sets one option and leaves the other at its default, so the refusal can only come
    // from the option set.
    for (const ReadOptions& options :
         {encodedIn("no-such-encoding"), separatedBy(U'"'), separatedBy(U'\n'), separatedBy(U'\u00A7')}) {
        // An empty text means the options are usable. The check and the constructor below must
        // agree on what is refused.
        EXPECT_FALSE(readOptionsProblem(options).empty()) << options.encoding;
        try {
            // No a.xlsx is written and readSync is not called, so the error has to come from the
            // constructor alone.
            Spreadsheet book{File("a.xlsx"), options};
            // The separator is printed as a number because C++20 streams reject char32_t.
            ADD_FAILURE() << "accepted " << options.encoding << " " << static_cast<std::uint32_t>(options.separator);
        } catch (const Error& error) {
            EXPECT_EQ(error.code(), ErrorCode::invalidArgument);
        }
    }
    EXPECT_EQ(readOptionsProblem(encodedIn("no-such-encoding")), "unknown encoding 'no-such-encoding'");
    // Usable options are accepted together, and the encoding's name may be in mixed case.
    ReadOptions both = encodedIn("Shift_JIS");
    both.separator = U'|';
    EXPECT_EQ(readOptionsProblem(both), "");
}

// Row errors name the file and the line before their fixed texts; the parser's error stays nested, for
// callers that tell them by kind.
TEST(DelimitedReading, RowErrorsReachTheCallerByKind) {
    struct Case {
        const char* content;
        CsvError::Kind kind;
        const char* message;
    };
    const Case cases[] = {
        {"a\"b\n", CsvError::Kind::invalidRow, "line 1: Invalid row!"},
        {"a,b\n\nc,\"b\nc\n", CsvError::Kind::incompleteLastRow, "line 3: incomplete or invalid last row"},
        {"\"a\";\n", CsvError::Kind::incompleteLastRow, "line 1: incomplete or invalid last row"},
    };
    testing::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.write("a.csv", c.content);
        Spreadsheet book{File(path)};
        try {
            book.readSync();
            ADD_FAILURE() << "read: " << c.content;
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), ErrorCode::invalidContent) << c.content;
            EXPECT_EQ(e.what(), path + ", " + c.message) << c.content;
            EXPECT_EQ(e.place(), std::string_view(c.message).substr(0, std::string_view(c.message).find(':')));
            try {
                // Throws the nested error if there is one and otherwise simply returns, which
                // makes the next line the failure. A nested error of another type passes the
                // handler below and fails the test.
                std::rethrow_if_nested(e);
                ADD_FAILURE() << "nothing nested: " << c.content;
            } catch (const CsvError& nested) {
                EXPECT_EQ(nested.kind(), c.kind) << c.content;
            }
        }
    }
}

TEST(DelimitedReading, MalformedUtf8FailsNamingFileLineAndOffset) {
    testing::TempDir dir;
    const std::string path = dir.write("bad.csv", "a,b\n\xC3\x28");
    EXPECT_EQ(readSheet1(path), (std::variant<Data, std::string>(
                                    "<file>, line 2: malformed UTF-8 at byte offset 4 (text in another encoding needs "
                                    "its name, e.g. --encoding windows-1252)")));
}

TEST(DelimitedReading, MissingFileFails) {
    testing::TempDir dir;
    // The path is only named, not written. Construction and read stand in one statement, so an
    // error from either satisfies the check.
    EXPECT_THROW(Spreadsheet{File(dir.file("missing.csv"))}.readSync(), std::runtime_error);
}

TEST(DelimitedReading, FailingReadLeavesSheetsAsTheyWere) {
    testing::TempDir dir;
    // The quote is never closed, so the read fails on the file's content, after the file was
    // opened.
    const std::string path = dir.write("book.csv", "a,\"b\n");
    Spreadsheet book{File(path)};
    const auto first = std::make_shared<Sheet>(Data{{"old"}});
    const auto other = std::make_shared<Sheet>(Data{{"other"}});
    // Put in directly, without a read. "Sheet1" is the name a CSV read would fill and "Other" one
    // it would not, so both overwriting and clearing too early would be noticed.
    book.sheets.put("Sheet1", first);
    book.sheets.put("Other", other);

    EXPECT_THROW(book.readSync(), std::runtime_error);
    EXPECT_EQ(book.getSheets(), (std::vector<std::string>{"Sheet1", "Other"}));
    // Compares pointers, not cells: the book must still hold the very same object, not an equal
    // copy.
    EXPECT_EQ(book.getSheet("Sheet1"), first);
    EXPECT_EQ(book.getSheet("Other"), other);

    // A later successful read replaces every sheet: the file has only Sheet1.
    dir.write("book.csv", "a,b\n");
    // The same book reads its path again, so the earlier failure must not have left it unusable.
    book.readSync();
    EXPECT_EQ(book.getSheets(), (std::vector<std::string>{"Sheet1"}));
    EXPECT_EQ(book.getSheet("Sheet1")->data, (Data{{"a", "b"}}));
}

}  // namespace
}  // namespace kelvo
