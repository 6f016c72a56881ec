// Hostile and broken files read end to end through Spreadsheet::readSync: what the reader answers
// for each kind of damage (the table in fuzz/README.md), that a failed read keeps the sheets the
// workbook had, how errors name the file, and the cell budget of decoded tables.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/limits.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "spreadsheet/read_error.h"
#include "spreadsheet/sheet.h"
#include "spreadsheet/spreadsheet.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace kelvo {
namespace {

using test::makeZip;
using test::patchZipEntry;
using test::ZipField;

constexpr const char* kOdsMimeType = "application/vnd.oasis.opendocument.spreadsheet";

std::string odsPackage(const std::string& content = "<office:document-content/>") {
    return makeZip({{"mimetype", kOdsMimeType}, {"content.xml", content}}, /*deflate=*/false);
}

// What reading the file answers: "read:" and each sheet's name and size, or the error message with
// the file's path written as <file>.
std::string answer(const testing::TempDir& dir, const std::string& fileName, const std::string& bytes) {
    const std::string path = dir.write(fileName, bytes);
    Spreadsheet book{File(path)};
    try {
        book.readSync();
    } catch (const std::runtime_error& error) {
        std::string message = error.what();
        for (std::size_t at; (at = message.find(path)) != std::string::npos;) message.replace(at, path.size(), "<file>");
        return message;
    }
    std::string result = "read:";
    for (const std::string& name : book.getSheets()) {
        const auto sheet = book.getSheet(name);
        result += " " + name + " " + std::to_string(sheet->data.size()) + "x" + std::to_string(sheet->getColumnCount());
    }
    return result;
}

struct Damage {
    const char* kind;
    const char* fileName;
    std::string bytes;
    std::string answer;
};

TEST(DamagedInput, EachKindOfDamageGivesItsAnswer) {
    const std::string ods = odsPackage();
    std::string wrongCrc = ods;
    patchZipEntry(wrongCrc, "mimetype", ZipField::crc, 0x12345678);
    std::string unknownMethod = ods;
    patchZipEntry(unknownMethod, "mimetype", ZipField::method, 77);
    std::string garbage;
    for (unsigned i = 0; i < 512; ++i) garbage += static_cast<char>((i * 2654435761u) >> 24);

    const std::vector<Damage> cases{
        {"empty file", "a.xlsx", "", "<file>: cannot open ZIP archive: Not a zip archive"},
        {"empty file", "a.ods", "", "<file>: cannot open ZIP archive: Not a zip archive"},
        {"empty file", "a.csv", "", "read: Sheet1 0x0"},
        {"binary garbage", "a.xlsm", garbage, "<file>: cannot open ZIP archive: Not a zip archive"},
        {"binary garbage", "a.tsv", garbage, "<file>: malformed UTF-8 at byte offset 1"},
        {"truncated ZIP", "a.ods", ods.substr(0, ods.size() / 2), "<file>: cannot open ZIP archive: Not a zip archive"},
        {"truncated ZIP", "a.ods", ods.substr(0, ods.size() - 1), "<file>: cannot open ZIP archive: Not a zip archive"},
        {"wrong CRC", "a.ods", wrongCrc, "<file>: ZIP entry 'mimetype': CRC mismatch"},
        {"unsupported compression", "a.ods", unknownMethod,
         "<file>: ZIP entry 'mimetype': compression method 77 is not supported"},
        {"entry missing", "a.xlsx", makeZip({{"xl/styles.xml", "<styleSheet/>"}}), "Spreadsheet format unsupported"},
        {"malformed UTF-8", "a.ods", makeZip({{"mimetype", "application/\xC0\xAF"}}),
         "<file>: mimetype: malformed UTF-8 at byte offset 12"},
        {"malformed UTF-8", "a.csv", "a,b\n\xED\xA0\x80\n", "<file>: malformed UTF-8 at byte offset 4"},
        {"wrong package type", "a.ods", makeZip({{"mimetype", std::string(kOdsMimeType) + "\n"}}),
         "Spreadsheet format unsupported"},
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
    for (const Case& c : {Case{ZIP_CM_STORE, ZIP_EM_TRAD_PKWARE, "encrypted entries are not supported"},
                          Case{ZIP_CM_DEFLATE, ZIP_EM_AES_256, "encrypted entries are not supported"},
                          Case{ZIP_CM_BZIP2, ZIP_EM_NONE, "compression method 12 is not supported"}}) {
        if (!zip_encryption_method_supported(c.encryption, 1) || !zip_compression_method_supported(c.method, 1)) {
            continue;  // this libzip cannot write such an entry
        }
        const std::string bytes = test::makeZipEntries({{"mimetype", kOdsMimeType, c.method, c.encryption}});
        EXPECT_EQ(answer(dir, "a.ods", bytes), std::string("<file>: ZIP entry 'mimetype': ") + c.reason);
    }
}

TEST(DamagedInput, FailingReadKeepsTheSheetsOfEveryPath) {
    testing::TempDir dir;
    const std::vector<std::pair<const char*, std::string>> files{
        {"book.csv", "a,\"b\n"},
        {"book.tsv", "a\t\"b\n"},
        {"book.xlsx", makeZip({{"xl/workbook.xml", "<workbook"}})},
        {"book.xlsm", std::string("PK\x03\x04", 4)},
        {"book.ods", odsPackage("<office:document-content")},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        Spreadsheet book{File(dir.write(name, bytes))};
        const auto first = std::make_shared<Sheet>(std::vector<Row>{{"old"}});
        book.sheets.put("Sheet1", first);
        EXPECT_THROW(book.readSync(), std::runtime_error);
        EXPECT_EQ(book.getSheets(), std::vector<std::string>{"Sheet1"});
        EXPECT_EQ(book.getSheet("Sheet1"), first);
    }
}

TEST(DamagedInput, ErrorsNameTheFileAndKeepTheReadersException) {
    testing::TempDir dir;
    const std::string path = dir.write("book.ods", makeZip({{"mimetype", "\xFF"}}));
    try {
        Spreadsheet{File(path)}.readSync();
        FAIL() << "read a damaged package";
    } catch (const ReadError& error) {
        EXPECT_EQ(error.file(), path);
        EXPECT_EQ(error.reason(), "mimetype: malformed UTF-8 at byte offset 0");
        EXPECT_EQ(std::string(error.what()), path + ": " + error.reason());
        try {
            std::rethrow_if_nested(error);
            ADD_FAILURE() << "nothing nested";
        } catch (const std::runtime_error& nested) {
            EXPECT_EQ(std::string(nested.what()), error.reason());
            EXPECT_EQ(dynamic_cast<const ReadError*>(&nested), nullptr);
        }
    }

    // Messages callers compare verbatim stay as they are, as does one that names the file already.
    const std::vector<std::pair<std::string, std::string>> unchanged{
        {"a.csv", "a\"b\n"},
        {"b.csv", "a,\"b\n"},
        {"c.xlsx", makeZip({{"other.xml", "<a/>"}})},
        {"d.csv", "\xFF"},
    };
    for (const auto& [name, bytes] : unchanged) {
        const std::string file = dir.write(name, bytes);
        try {
            Spreadsheet{File(file)}.readSync();
            ADD_FAILURE() << name << " was read";
        } catch (const ReadError&) {
            ADD_FAILURE() << name << " gave a ReadError";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()).find(file + ": " + file), std::string::npos) << error.what();
        }
    }
}

constexpr int kChildMemoryMb = 1024;

// The child's part: exits with 0 when the file gives the expected answer.
[[noreturn]] void readInChild(const std::string& fileName, const std::string& bytes, const std::string& expected) {
#if !defined(__SANITIZE_ADDRESS__)
    const rlimit cap{rlim_t{kChildMemoryMb} << 21, rlim_t{kChildMemoryMb} << 21};  // twice: code and libraries
    setrlimit(RLIMIT_AS, &cap);
#endif
    bool same = false;
    {
        testing::TempDir dir;
        const std::string result = answer(dir, fileName, bytes);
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
    const std::string options = saved + (saved.empty() ? "" : ":") + "hard_rss_limit_mb=" + std::to_string(kChildMemoryMb);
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
    return testing::TempDir::read(std::string(KELVO_TEST_DATA_DIR) + "/fuzz/archive/" + name);
}

// Found by the fuzz targets' memory cap: the repeated rows were copied before the table was
// normalised, so 17 billion cells were allocated from a file of 461 bytes.
TEST(DamagedInput, RepeatedWideRowIsRefusedBeforeItIsCopied) {
    expectAnswerWithinMemory("a.ods", fixture("repeated_wide_row.ods"),
                             "<file>: content.xml: table 'T', row 1: a table of 1048576 rows by 16384 columns "
                             "(17179869184 cells) exceeds the limit of " +
                                 std::to_string(limits::kMaxTableCells) + " cells");
}

// _normalizeTable is protected: reach it as the decoders do.
struct TableNormalizer : SpreadsheetDecoder {
    using SpreadsheetDecoder::_normalizeTable;
};

TEST(CellBudget, RefusesTablesBeyondTheLimitBeforePadding) {
    // One value at A1 and one at XFD1048576: legal positions, but some 17 billion cells.
    SpreadsheetTable far;
    far.tableRows.resize(1048576);
    far.tableRows.front().push_back(std::string("a"));
    far.tableRows.back().resize(16384);
    far.tableRows.back().back() = std::string("z");
    far.usedRows = 1048576;
    far.usedColumns = 16384;
    try {
        TableNormalizer::_normalizeTable(far);
        FAIL() << "a grid of 17 billion cells was allocated";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "a table of 1048576 rows by 16384 columns (17179869184 cells) exceeds the limit of " +
                                                 std::to_string(limits::kMaxTableCells) + " cells");
    }
    EXPECT_EQ(far.tableRows.front().size(), 1u);  // nothing padded

    // At the limit the table passes; only the rows it holds are padded, none are added.
    SpreadsheetTable tall;
    tall.tableRows = {{std::string("a")}};
    tall.usedRows = limits::kMaxTableCells;
    tall.usedColumns = 1;
    TableNormalizer::_normalizeTable(tall);
    EXPECT_EQ(tall.tableRows.size(), 1u);
    tall.usedRows += 1;
    EXPECT_THROW(TableNormalizer::_normalizeTable(tall), std::runtime_error);

    SpreadsheetTable overflowing;
    overflowing.usedRows = std::int64_t{1} << 40;
    overflowing.usedColumns = std::int64_t{1} << 40;
    EXPECT_THROW(TableNormalizer::_normalizeTable(overflowing), std::runtime_error);
}

}  // namespace
}  // namespace kelvo
