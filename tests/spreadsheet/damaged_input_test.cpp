// Hostile and broken files read end to end through Spreadsheet::readSync: what the reader answers
// for each kind of damage (the table in the README), that a failed read keeps the sheets the
// workbook had, how errors name the file, and the cell budget of decoded tables.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/limits.h"
#include "kelvo/file.h"
#include "kelvo/sheet.h"
#include "kelvo/spreadsheet.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "spreadsheet/decoder/xlsx/xlsx_decoder.h"
#include "spreadsheet/sheet_sink.h"
#include "tests/support/decoded.h"
#include "tests/support/export_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace kelvo {
namespace {

using test::makeZip;
using test::patchZipEntry;
using test::ZipField;

constexpr const char* kOdsMimeType = "application/vnd.oasis.opendocument.spreadsheet";

std::string odsContent(const std::string& content) {
    return makeZip({{"mimetype", kOdsMimeType}, {"content.xml", content}}, /*deflate=*/false);
}

std::string odsBody(const std::string& tables) {
    return R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
           R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
           R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>)" +
           tables + "</office:spreadsheet></office:body></office:document-content>";
}

std::string odsPackage(const std::string& tables) { return odsContent(odsBody(tables)); }

std::string odsRow(const std::string& rowAttributes, const std::string& cells) {
    return "<table:table table:name=\"T\"><table:table-row" + rowAttributes + ">" + cells +
           "</table:table-row></table:table>";
}

const std::string kOdsValue = R"(<table:table-cell office:value-type="float" office:value="1")";

// A workbook of one sheet "S" whose sheetData holds the rows given.
std::string xlsxPackage(const std::string& rows, const std::string& sharedStrings = "") {
    const std::string relationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::vector<std::pair<std::string, std::string>> entries{
        {"xl/workbook.xml",
         "<workbook xmlns:r=\"" + relationships + "\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + relationships +
                                           "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                                           "<Relationship Id=\"rId2\" Type=\"" +
                                           relationships +
                                           "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"},
    };
    if (!sharedStrings.empty()) entries.emplace_back("xl/sharedStrings.xml", sharedStrings);
    return makeZip(entries);
}

std::string nested(const std::string& open, const std::string& close, std::size_t depth, const std::string& inner) {
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + inner.size());
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

// A document type whose entity lol9 would stand for a billion characters if it were expanded.
std::string billionLaughs(const std::string& rootName) {
    std::string text = "<?xml version=\"1.0\"?><!DOCTYPE " + rootName + " [<!ENTITY lol \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        text += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) text += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
        text += "\">";
    }
    return text + "]>";
}

// What reading the file answers: "read:" and each sheet's name, size and first cell, or the error
// message with the file's path written as <file>.
std::string answer(const testing::TempDir& dir, const std::string& fileName, const std::string& bytes,
                   bool compareExport = true) {
    const std::string path = dir.write(fileName, bytes);
    // The export that builds no sheets answers as reading whole does.
    if (compareExport) {
        EXPECT_EQ(testing::exportDiffersFromRead(path), "") << fileName;
    }
    Spreadsheet book{File(path)};
    try {
        book.readSync();
    } catch (const std::runtime_error& error) {
        std::string message = error.what();
        for (std::size_t at; (at = message.find(path)) != std::string::npos;)
            message.replace(at, path.size(), "<file>");
        return message;
    }
    std::string result = "read:";
    for (const std::string& name : book.getSheets()) {
        const auto sheet = book.getSheet(name);
        result += " " + name + " " + std::to_string(sheet->data.size()) + "x" + std::to_string(sheet->getColumnCount());
        if (!sheet->data.empty() && !sheet->data[0].empty()) result += " '" + sheet->data[0][0] + "'";
    }
    return result;
}

struct Damage {
    const char* kind;
    const char* fileName;
    std::string bytes;
    std::string answer;
};

// The rows of the table "Kinds of damage" in the README.
TEST(DamagedInput, EachKindOfDamageGivesItsAnswer) {
    const std::string xlsx = xlsxPackage(R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
    const std::string ods = odsPackage(odsRow("", kOdsValue + "/>"));
    auto patched = [](std::string zip, const char* entry, ZipField field, std::uint32_t value) {
        patchZipEntry(zip, entry, field, value);
        return zip;
    };
    std::string garbage;
    for (unsigned i = 0; i < 512; ++i) garbage += static_cast<char>((i * 2654435761u) >> 24);
    const std::string laughs = billionLaughs("office:document-content") +
                               odsBody(odsRow("", "<table:table-cell><text:p>&lol9;</text:p></table:table-cell>"));

    const std::vector<Damage> cases{
        {"empty file", "a.xlsx", "", "<file> is not an XLSX workbook (it is empty)"},
        {"empty file", "a.ods", "", "<file> is not an ODS workbook (it is empty)"},
        {"empty file", "a.xls", "", "<file> is not an XLS workbook (it is empty)"},
        {"empty file", "a.csv", "", "read: Sheet1 0x0"},
        {"binary garbage", "a.xlsm", garbage, "<file> is not an XLSM workbook (it is of no kind that is read)"},
        {"binary garbage", "a.tsv", garbage,
         "<file>, line 1: malformed UTF-8 at byte offset 1 (text in another encoding needs its name, e.g. --encoding "
         "windows-1252)"},
        {"another kind of file", "a.xlsx", "Naam,Stad\nJos,Gent\n", "<file> is not an XLSX workbook (it is text)"},
        {"another kind of file", "a.xls", "\n<html><body><table><tr><td>1</td></tr></table></body></html>",
         "<file> is not an XLS workbook (it is an HTML page)"},
        {"another kind of file", "a.ods", "%PDF-1.7\n", "<file> is not an ODS workbook (it is a PDF document)"},
        {"another kind of file", "a.csv", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") + garbage,
         "<file> is not CSV text (it is a legacy .xls workbook)"},
        // Known by its signature, whatever its name: read as a legacy binary workbook would be.
        {"damaged compound document", "a.xlsx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") + garbage,
         "<file>: compound document: Unreasonable block sizes"},
        {"truncated ZIP", "a.xlsx", xlsx.substr(0, xlsx.size() / 2),
         "<file>: cannot open ZIP archive: Not a zip archive"},
        {"truncated ZIP", "a.ods", ods.substr(0, ods.size() - 1), "<file>: cannot open ZIP archive: Not a zip archive"},
        {"wrong CRC", "a.xlsx", patched(xlsx, "xl/worksheets/sheet1.xml", ZipField::crc, 1),
         "<file>: ZIP entry 'xl/worksheets/sheet1.xml': CRC mismatch"},
        {"wrong CRC", "a.ods", patched(ods, "mimetype", ZipField::crc, 1),
         "<file>: ZIP entry 'mimetype': CRC mismatch"},
        {"wrong CRC", "a.ods", patched(ods, "content.xml", ZipField::crc, 1),
         "<file>: ZIP entry 'content.xml': CRC mismatch"},
        {"unsupported compression", "a.ods", patched(ods, "content.xml", ZipField::method, 77),
         "<file>: ZIP entry 'content.xml': compression method 77 is not supported"},
        {"entry missing", "a.xlsx", makeZip({{"xl/styles.xml", "<styleSheet/>"}}), "Spreadsheet format unsupported"},
        {"entry missing", "a.ods", makeZip({{"mimetype", kOdsMimeType}}), "<file>: missing part 'content.xml'"},
        {"entry missing", "a.xlsx",
         [] {
             std::string zip = xlsxPackage("");
             test::renameZipEntry(zip, "xl/worksheets/sheet1.xml", "xl/worksheets/sheetX.xml");
             return zip;
         }(),
         "<file>: missing worksheet part 'xl/worksheets/sheet1.xml' of sheet 'S'"},
        {"wrong package type", "a.ods", makeZip({{"mimetype", std::string(kOdsMimeType) + "\n"}}),
         "Spreadsheet format unsupported"},
        {"malformed UTF-8", "a.xlsx", xlsxPackage("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>\xC0\xAF</v></c></row>"),
         "<file>: xl/worksheets/sheet1.xml: malformed UTF-8 at byte offset 54"},
        {"malformed UTF-8", "a.ods", odsContent("<a>\xED\xA0\x80</a>"),
         "<file>: content.xml: malformed UTF-8 at byte offset 3"},
        {"malformed UTF-8", "a.ods", makeZip({{"mimetype", "application/\xC0\xAF"}}),
         "<file>: mimetype: malformed UTF-8 at byte offset 12"},
        {"malformed UTF-8", "a.csv", "a,b\n\xED\xA0\x80\n",
         "<file>, line 2: malformed UTF-8 at byte offset 4 (text in another encoding needs its name, e.g. --encoding "
         "windows-1252)"},
        {"malformed XML", "a.xlsx", xlsxPackage("<row r=\"1\">"),
         "<file>: XML parse error in 'xl/worksheets/sheet1.xml' at byte offset 35: Start-end tags mismatch"},
        {"malformed XML", "a.ods", odsContent("<office:document-content><a></b>"),
         "<file>: XML parse error in 'content.xml' at byte offset 30: Start-end tags mismatch"},
        {"huge repeats", "a.ods", odsPackage(odsRow(" table:number-rows-repeated=\"99999999999\"", kOdsValue + "/>")),
         "<file>: content.xml: table 'T', row 1: repeated 99999999999 times, the row passes the last sheet row "
         "1048576"},
        {"huge repeats", "a.ods",
         odsPackage(odsRow("", kOdsValue + "/>" + kOdsValue + " table:number-columns-repeated=\"16384\"/>")),
         "<file>: content.xml: table 'T', cell B1: repeated 16384 times, the cell passes the last sheet column XFD"},
        {"huge repeats", "a.ods",
         odsPackage("<table:table table:name=\"T\"><table:table-row>" + kOdsValue +
                    "/></table:table-row>"
                    "<table:table-row table:number-rows-repeated=\"1048575\"><table:table-cell "
                    "table:number-columns-repeated=\"16384\"/></table:table-row></table:table>"),
         "read: T 1x1 '1'"},
        {"huge row numbers", "a.xlsx",
         xlsxPackage(R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>2</v></c></row>)"),
         "<file>: xl/worksheets/sheet1.xml: 1048576 rows of 16384 columns exceed the limit of 134217728 cells of a "
         "sheet"},
        {"huge row numbers", "a.xlsx", xlsxPackage(R"(<row r="1048577"><c r="A1048577"><v>1</v></c></row>)"),
         "<file>: xl/worksheets/sheet1.xml, cell A1048577: row beyond 1048576"},
        {"huge row numbers", "a.xlsx", xlsxPackage(R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)"),
         "<file>: xl/worksheets/sheet1.xml, cell XFE1: column beyond 16384"},
        {"huge row numbers", "a.xlsx", xlsxPackage(R"(<row r="99999999999999999999"><c r="A1"><v>1</v></c></row>)"),
         "<file>: xl/worksheets/sheet1.xml: row '99999999999999999999' is not a whole number"},
        {"deep nesting", "a.ods",
         odsPackage(odsRow("", "<table:table-cell><text:p>" + nested("<text:span>", "</text:span>", 1'000'000, "x") +
                                   "</text:p></table:table-cell>")),
         "read: T 1x1 'x'"},
        {"deep nesting", "a.xlsx",
         xlsxPackage(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)",
                     "<sst><si><t>x</t>" + nested("<r>", "</r>", 1'000'000, "") + "</si></sst>"),
         "read: S 1x1 'x'"},
        {"entity expansion", "a.ods", odsContent(laughs), "read: T 1x1 '&lol9;'"},
        {"entity expansion", "a.xlsx",
         xlsxPackage(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)",
                     billionLaughs("sst") + "<sst><si><t>&lol9;</t></si></sst>"),
         "read: S 1x1 '&lol9;'"},
    };
    testing::TempDir dir;
    for (const Damage& c : cases) {
        EXPECT_EQ(answer(dir, c.fileName, c.bytes), c.answer) << c.kind << " (" << c.fileName << ")";
    }
}

TEST(DamagedInput, EncryptedEntriesAndOtherMethodsFailNamingTheEntry) {
    struct Case {
        std::int32_t method;
        std::uint16_t encryption;
        const char* reason;
    };
    testing::TempDir dir;
    // An encrypted entry means a password: the message says what to do, the entry stays in the nested error.
    const std::string password =
        "<file> is protected with a password; it cannot be read. Save a copy without the password.";
    for (const Case& c : {Case{ZIP_CM_STORE, ZIP_EM_TRAD_PKWARE, ""}, Case{ZIP_CM_DEFLATE, ZIP_EM_AES_256, ""},
                          Case{ZIP_CM_BZIP2, ZIP_EM_NONE, "compression method 12 is not supported"}}) {
        if (!zip_encryption_method_supported(c.encryption, 1) || !zip_compression_method_supported(c.method, 1)) {
            continue;  // this libzip cannot write such an entry
        }
        const std::string bytes = test::makeZipEntries({{"mimetype", kOdsMimeType, c.method, c.encryption}});
        EXPECT_EQ(answer(dir, "a.ods", bytes),
                  *c.reason ? std::string("<file>: ZIP entry 'mimetype': ") + c.reason : password);
    }
}

// The archive paths fail in their second sheet, after the first one was decoded.
TEST(DamagedInput, FailingReadKeepsTheSheetsOfEveryPath) {
    const std::string relationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string xlsx = makeZip({
        {"xl/workbook.xml", "<workbook xmlns:r=\"" + relationships +
                                "\"><sheets><sheet name=\"S\" r:id=\"rId1\"/>"
                                "<sheet name=\"Two\" r:id=\"rId2\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + relationships +
                                           "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                                           "<Relationship Id=\"rId2\" Type=\"" +
                                           relationships +
                                           "/worksheet\" Target=\"worksheets/sheet2.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml",
         R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>)"},
    });
    const std::string ods =
        odsPackage(odsRow("", kOdsValue + "/>") +
                   "<table:table table:name=\"Two\"><table:table-row table:number-rows-repeated=\"x\">" + kOdsValue +
                   "/></table:table-row></table:table>");
    const std::vector<std::pair<const char*, std::string>> files{
        {"book.csv", "a,\"b\n"}, {"book.tsv", "a\t\"b\n"}, {"book.xlsx", xlsx}, {"book.xlsm", xlsx}, {"book.ods", ods},
    };
    testing::TempDir dir;
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        Spreadsheet book{File(dir.write(name, bytes))};
        const std::vector<std::string> names{"Sheet1", "S", "T", "Two"};
        std::vector<std::shared_ptr<Sheet>> before;
        for (const std::string& sheetName : names) {
            before.push_back(std::make_shared<Sheet>(std::vector<Row>{{"old " + sheetName}}));
            book.sheets.put(sheetName, before.back());
        }
        try {
            book.readSync();
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& error) {
            const bool archive = !std::string_view(name).ends_with("sv");
            EXPECT_TRUE(!archive || std::string_view(error.what()).find("'Two'") != std::string_view::npos)
                << error.what();
        }
        EXPECT_EQ(book.getSheets(), names);
        for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(book.getSheet(names[i]), before[i]) << names[i];
    }
}

TEST(DamagedInput, ErrorsCarryTheirCodeAndFileAndKeepTheReadersException) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        ErrorCode code;
        std::string what;  // "{}" stands for the file's path
    };
    const std::vector<Case> cases{
        {"book.ods", makeZip({{"mimetype", "\xFF"}}), ErrorCode::damaged,
         "{}: mimetype: malformed UTF-8 at byte offset 0"},
        {"text.xlsx", "plain text", ErrorCode::unsupportedFormat, "{} is not an XLSX workbook (it is text)"},
        {"empty.xls", "", ErrorCode::unsupportedFormat, "{} is not an XLS workbook (it is empty)"},
        {"half.xlsx", "PK\x03\x04", ErrorCode::damaged, "{}: cannot open ZIP archive: Not a zip archive"},
        // Row errors of delimited text keep their fixed texts after the file and the line; a message
        // callers compare verbatim stays as it is.
        {"a.csv", "a\"b\n", ErrorCode::invalidContent, "{}, line 1: Invalid row!"},
        {"b.csv", "a,\"b\n", ErrorCode::invalidContent, "{}, line 1: incomplete or invalid last row"},
        {"c.xlsx", makeZip({{"other.xml", "<a/>"}}), ErrorCode::unsupportedFormat, "Spreadsheet format unsupported"},
        {"d.csv", "\xFF", ErrorCode::damaged,
         "{}, line 1: malformed UTF-8 at byte offset 0 (text in another encoding needs its name, e.g. --encoding "
         "windows-1252)"},
    };
    for (const Case& c : cases) {
        const std::string file = dir.write(c.name, c.bytes);
        std::string what = c.what;
        if (const std::size_t at = what.find("{}"); at != std::string::npos) what.replace(at, 2, file);
        try {
            Spreadsheet{File(file)}.readSync();
            ADD_FAILURE() << c.name << " was read";
        } catch (const Error& error) {
            EXPECT_EQ(error.code(), c.code) << c.name << ": " << toString(error.code());
            EXPECT_EQ(error.path(), file) << c.name;
            EXPECT_EQ(std::string(error.what()), what) << c.name;
            try {
                std::rethrow_if_nested(error);
                ADD_FAILURE() << c.name << ": nothing nested";
            } catch (const std::exception& nested) {
                // The reader's own exception, as thrown: it knows nothing of the file.
                EXPECT_NE(what.find(nested.what()), std::string::npos) << c.name << ": " << nested.what();
                const auto* typed = dynamic_cast<const Error*>(&nested);
                EXPECT_TRUE(typed == nullptr || typed->path().empty()) << c.name;
            }
        }
    }

    // A file that is not there cannot be read; nothing is made of it.
    try {
        Spreadsheet{File(dir.file("missing.xlsx"))}.readSync();
        ADD_FAILURE() << "read a missing file";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), ErrorCode::unreadable);
        EXPECT_EQ(error.path(), dir.file("missing.xlsx"));
    }
}

constexpr int kChildMemoryMb = 1024;

// The child's part: exits with 0 when the file gives the expected answer.
[[noreturn]] void readInChild(const std::string& fileName, const std::string& bytes, const std::string& expected) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const rlimit cap{rlim_t{kChildMemoryMb} << 21, rlim_t{kChildMemoryMb} << 21};  // twice: code and libraries
    setrlimit(RLIMIT_AS, &cap);
#endif
    bool same = false;
    {
        testing::TempDir dir;
        // A child's failed expectation would not be seen: only its answer is compared.
        const std::string result = answer(dir, fileName, bytes, /*compareExport=*/false);
        std::fprintf(stderr, "answer: %s\n", result.c_str());
        same = result == expected;
    }
    std::exit(same ? 0 : 1);
}

// Reads the file in a fresh child process whose memory is capped, and expects the answer there: a
// reader that allocates from a hostile count dies in the child instead of exhausting the machine.
void expectAnswerWithinMemory(const std::string& fileName, const std::string& bytes, const std::string& expected) {
    const char* before = std::getenv("ASAN_OPTIONS");
    const std::string saved = before != nullptr ? before : "";
    // Read by the sanitizer when the child starts.
    const std::string options =
        saved + (saved.empty() ? "" : ":") + "hard_rss_limit_mb=" + std::to_string(kChildMemoryMb);
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readInChild(fileName, bytes, expected), ::testing::ExitedWithCode(0), "") << "expected: " << expected;
    GTEST_FLAG_SET(death_test_style, "fast");
    if (before != nullptr) {
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
}

std::string fixture(const std::string& name) {
    return testing::TempDir::read(std::string(KELVO_TEST_DATA_DIR) + "/fuzz/" + name);
}

// Found by the fuzz targets' memory cap: the repeated rows were copied before the table was
// normalised, so 17 billion cells were allocated from a file of 461 bytes.
TEST(DamagedInput, RepeatedWideRowIsRefusedBeforeItIsCopied) {
    expectAnswerWithinMemory("a.ods", fixture("archive/repeated_wide_row.ods"),
                             "<file>: content.xml: table 'T', row 1: a table of 1048576 rows by 16384 columns "
                             "(17179869184 cells) exceeds the limit of " +
                                 std::to_string(limits::kMaxTableCells) + " cells");
}

// A quarter of a megabyte of "<a/>" used to parse into a tree of 4 GiB; at the largest entry
// allowed, 2 MB of file took some 34 GB. Worksheets are streamed now, without a tree: the part reads
// within the memory cap. Read as a tree, it is refused before parsing.
TEST(DamagedInput, TreeOfManySmallElementsIsReadWithoutATree) {
    const std::string bytes = fixture("limits/tree_bomb.xlsx");
    expectAnswerWithinMemory("a.xlsx", bytes, "read: S 0x0");
    try {
        const test::Decoded decoded = test::decodeTablesWith<XlsxDecoder>(bytes, {.stream = false});
        ADD_FAILURE() << "read as a tree into " << decoded.tables().size() << " tables";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "XML part 'xl/worksheets/sheet1.xml' refused: its 67108868 '<' and 0 '=' would make a tree of about "
                  "8589935104 bytes, more than the limit of " +
                      std::to_string(limits::kMaxXmlTreeBytes) + " bytes");
    }
}

// Delimited text books the cell budget of the workbook readers before its rows are made: each field
// would cost a string of the sheet (some 40 bytes), so 150,000 lines of 1,000 empty fields asked for
// about 6 GB. They are refused within the memory cap of the child.
TEST(CellBudget, DelimitedTextIsRefusedBeforeItsCellsAreMade) {
    const std::string line = std::string(999, ',') + "\n";
    std::string many;
    const std::size_t lines = static_cast<std::size_t>(limits::kMaxTableCells) / 1000 + 16;
    many.reserve(lines * line.size());
    for (std::size_t i = 0; i < lines; ++i) many += line;
    expectAnswerWithinMemory(
        "a.csv", many,
        "<file>: the workbook's tables would hold more than " + std::to_string(limits::kMaxTableCells) + " cells");
    // Few fields, but one wide row would have the sheet pad every other row to its width.
    const std::size_t rows = static_cast<std::size_t>(limits::kMaxTableCells) / 16384 + 1;
    expectAnswerWithinMemory("a.tsv", std::string(16384, '\t') + "\n" + std::string(rows - 1, '\n'),
                             "<file>: a table of " + std::to_string(rows) + " rows by 16384 columns (" +
                                 std::to_string(rows * 16384) + " cells) exceeds the limit of " +
                                 std::to_string(limits::kMaxTableCells) + " cells");
}

// Running out of memory names what was being read: the sheet and its part, or the table.
TEST(DamagedInput, OutOfMemorySaysWhatWasBeingRead) {
    class NoRoom final : public WorkbookSink {
    public:
        std::unique_ptr<RowSink> newRows() const override { return std::make_unique<SheetSink>(); }
        void addSheet(const std::string&, std::unique_ptr<RowSink>, std::int64_t, std::int64_t) override {
            throw std::bad_alloc();
        }
    };
    const std::vector<std::pair<std::string, std::string>> cases{
        {xlsxPackage(R"(<row r="1"><c r="A1"><v>1</v></c></row>)"), "sheet 'S' (xl/worksheets/sheet1.xml)"},
        {odsPackage(odsRow("", kOdsValue + "/>")), "table 'T'"},
    };
    for (const auto& [bytes, place] : cases) {
        NoRoom sink;
        try {
            SpreadsheetDecoder::decode(bytes, sink);
            ADD_FAILURE() << "read: " << place;
        } catch (const Error& error) {
            EXPECT_EQ(error.code(), ErrorCode::outOfMemory) << place;
            EXPECT_EQ(error.place(), place);
        }
    }
}

TEST(CellBudget, RefusesGridsBeyondTheLimitBeforePadding) {
    // One value at A1 and one at XFD1048576: legal positions, but some 17 billion cells.
    SheetSink far;
    ValueRow values{std::string("a")};
    CellStyleRow styles{nullptr};
    far.addPlace();
    far.storeRow(values, styles);
    try {
        far.finish(1048576, 16384);
        FAIL() << "a grid of 17 billion cells was allocated";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), ErrorCode::limitExceeded);
        EXPECT_EQ(std::string(error.what()),
                  "a table of 1048576 rows by 16384 columns (17179869184 cells) exceeds the limit of " +
                      std::to_string(limits::kMaxTableCells) + " cells");
    }
    EXPECT_EQ(far.rowCount(), 1u);  // nothing padded
    EXPECT_THROW(far.finish(limits::kMaxTableCells + 1, 1), Error);
    EXPECT_THROW(far.finish(std::int64_t{1} << 40, std::int64_t{1} << 40), Error);
    EXPECT_EQ(far.rowCount(), 1u);
}

}  // namespace
}  // namespace kelvo
