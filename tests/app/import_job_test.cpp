/*
 * Checks which address rows ImportJob keeps, what it exports and how it words its failures. The
 * sheet tests call keepKnownCustomers directly, which changes the address sheet in place. The
 * folder tests fill a JobFolder with workbooks and let run() read them. Log lines are gathered
 * through a callback and show how far a run got: "Start" comes first, "Ready..." only in a run
 * that succeeds.
 */
#include "app/import_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <utility>

#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// Keys are the first cells of both sheets, compared without outer blanks and regardless of case. A
// key with a sharp s even matches "STRASSE", which takes full case folding, not letter by letter
// lowercasing. Blanks inside a key count, so "K0 04" does not find "K004".
TEST(ImportJob, KeepsRowsOfKnownCustomersAndTheHeader) {
    // The literal is split before its last "e" because a hex escape takes in all hex digits that
    // follow it.
    Sheet customers({{"Klant", "Naam"},
                     {"k001", "A"},
                     {"  K002 ", "B"},
                     {"stra\xC3\x9F"
                      "e",
                      "C"},
                     {"K004", "D"}});
    // Only the K003 row has text in the third column. Once that row is dropped the column is empty
    // and goes too, so two cells per row remain. The kept " k002" comes out without its leading
    // blank.
    Sheet addresses({{"Klant", "Straat", ""},
                     {"K001", "Dorpsstraat 1", ""},
                     {"Klant ", "header key is no key", ""},
                     {" k002", "Kerkstraat 2", ""},
                     {"K003", "Markt 3", "only unknown rows use this column"},
                     {"STRASSE", "Hauptstr. 4", ""},
                     {"", "no key", ""},
                     {"K0 04", "inner blank differs", ""}});
    ImportJob::keepKnownCustomers(customers, addresses);
    EXPECT_EQ(
        addresses.data,
        (std::vector<Row>{
            {"Klant", "Straat"}, {"K001", "Dorpsstraat 1"}, {"k002", "Kerkstraat 2"}, {"STRASSE", "Hauptstr. 4"}}));
}

// The first customer row is a header and gives no key, so here even the address with an empty key
// is dropped.
TEST(ImportJob, EmptyKeysLeaveOnlyTheHeader) {
    Sheet customers({{"Klant"}});
    Sheet addresses({{"Nr", "Straat"}, {"K1", "x"}, {"", "y"}});
    ImportJob::keepKnownCustomers(customers, addresses);
    EXPECT_EQ(addresses.data, (std::vector<Row>{{"Nr", "Straat"}}));

    // An empty key is compared like any other: with one in the customer list, the address row
    // without a key stays and K1 goes.
    Sheet withEmptyKey(std::vector<Row>{{"Klant", "Naam"}, {"", "no key"}});
    Sheet more({{"Nr", "Straat"}, {"K1", "x"}, {"", "y"}});
    ImportJob::keepKnownCustomers(withEmptyKey, more);
    EXPECT_EQ(more.data, (std::vector<Row>{{"Nr", "Straat"}, {"", "y"}}));
}

TEST(ImportJob, ARowWithoutCellsIsAClearError) {
    Sheet customers({{"Klant"}, {"K1"}});
    Sheet addresses;
    addresses.data = {{}, {}};  // only a sheet without columns has rows without cells
    addresses.style = {{}, {}};
    try {
        ImportJob::keepKnownCustomers(customers, addresses);
        FAIL() << "no error";
    } catch (const std::out_of_range& error) {
        // Rows are counted from 1 with the header included, so index 1 is row 2. The header has no
        // cells either, but raises no error.
        EXPECT_STREQ(error.what(), "row 2 of 'morlin klant afleveradressen.xlsx' has no first cell");
    }
}

TEST(ImportJob, AMissingWorkbookEndsTheJobBeforeReady) {
    std::vector<std::string> log;
    ImportJob job("/nonexistent/data/2022-09-22", [&](const std::string& line) { log.push_back(line); });
    EXPECT_THROW(job.run(), std::runtime_error);
    EXPECT_EQ(log, std::vector<std::string>{"Start"});
}

// A data folder as the job expects it, inside a fresh temporary directory.
struct JobFolder {
    // Must stay declared before path, whose initializer uses it. The export goes into the parent
    // of path, so the "data" level keeps that file inside the temporary directory too.
    testing::TempDir root;
    std::string path = root.file("data/2022-09-22");

    JobFolder() { fs::create_directories(path); }
    void copySample(const char* workbook) const {
        fs::copy_file(fs::path(KELVO_SAMPLE_DATA_DIR) / workbook, fs::path(path) / workbook);
    }
    void write(const char* workbook, const std::string& bytes) const {
        root.write(std::string("data/2022-09-22/") + workbook, bytes);
    }
};

TEST(ImportJob, ReportsTheAddressesItReadAndKept) {
    JobFolder folder;
    folder.copySample(ImportJob::kCustomerWorkbook);
    folder.copySample(ImportJob::kAddressWorkbook);
    std::vector<std::string> log;
    ImportResult result = ImportJob(folder.path, [&](const std::string& line) { log.push_back(line); }).run();

    std::string exported = folder.root.file("data/vantaro_adressen_Blad1.tsv");
    EXPECT_EQ(result, (ImportResult{200, 84, File(exported)}));
    EXPECT_EQ(log, (std::vector<std::string>{"Start", "Ready..."}));
    EXPECT_EQ(testing::TempDir::read(exported),
              testing::TempDir::read(KELVO_TEST_DATA_DIR "/app/vantaro_adressen_Blad1.expected.tsv"));
    EXPECT_EQ(describe(result), "84 of 200 delivery addresses written to " + exported);
}

// Each case lets the run fail at one step. They also fix the order of the steps: an unreadable
// customer list is reported although the address list is absent, so the customer list is read
// before the address list is looked for.
TEST(ImportJob, FailuresAreToldInPlainWordsWithTheTechnicalDetails) {
    using Kind = ImportError::Kind;
    // A valid archive whose workbook part lists no sheets, so opening it succeeds and choosing a
    // sheet fails.
    const std::string noSheets = test::makeZip(
        {{"xl/workbook.xml",
          "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheets/></workbook>"}});
    struct Case {
        const char* what;
        std::function<void(const JobFolder&)> prepare;
        Kind kind;
        std::string summary;  // {folder} and {parent} stand for the data folder and its parent
        std::string details;  // a part of the technical message
    };
    const std::vector<Case> cases = {
        {"no data folder", [](const JobFolder& f) { fs::remove(f.path); }, Kind::missingInput,
         "The data folder {folder} does not exist.", "no such directory"},
        {"no customer list", [](const JobFolder&) {}, Kind::missingInput,
         "The customer list 'Klanten 13-09.xlsx' is not in {folder}.", "Klanten 13-09.xlsx"},
        {"no address list", [](const JobFolder& f) { f.copySample(ImportJob::kCustomerWorkbook); }, Kind::missingInput,
         "The delivery address list 'morlin klant afleveradressen.xlsx' is not in {folder}.",
         "morlin klant afleveradressen.xlsx"},
        {"not a workbook", [](const JobFolder& f) { f.write(ImportJob::kCustomerWorkbook, "Klantnummer;Naam\n"); },
         Kind::notAWorkbook,
         "The customer list 'Klanten 13-09.xlsx' in {folder} is not a workbook that can be read. Save it again "
         "as an Excel workbook (.xlsx).",
         "Klanten 13-09.xlsx is not an XLSX workbook (it is text)"},
        {"address list without a sheet",
         [&](const JobFolder& f) {
             f.copySample(ImportJob::kCustomerWorkbook);
             f.write(ImportJob::kAddressWorkbook, noSheets);
         },
         Kind::noSheet,
         "The delivery address list 'morlin klant afleveradressen.xlsx' has no sheet, so there is nothing to export.",
         "'morlin klant afleveradressen.xlsx' has no sheet to export"},
        {"export cannot be written",
         [](const JobFolder& f) {
             f.copySample(ImportJob::kCustomerWorkbook);
             f.copySample(ImportJob::kAddressWorkbook);
             // A directory cannot be opened as a file for writing, whatever rights the user has.
             fs::create_directory(f.root.file("data/vantaro_adressen_Blad1.tsv"));  // in the file's way
         },
         Kind::exportFailed,
         "The export could not be written into {parent}. Check that you may write to that folder and that "
         "'vantaro_adressen_Blad1.tsv' is not open in another program.",
         "vantaro_adressen_Blad1.tsv"},
    };
    for (const Case& c : cases) {
        JobFolder folder;
        c.prepare(folder);
        std::string summary = c.summary;
        for (auto [mark, value] :
             {std::pair<std::string, std::string>{"{folder}", folder.path}, {"{parent}", folder.root.file("data")}}) {
            // Replaces the first occurrence only, so a summary may use each mark once. Summaries
            // without a mark stay as they are.
            if (auto at = summary.find(mark); at != std::string::npos) summary.replace(at, mark.size(), value);
        }
        std::vector<std::string> log;
        try {
            ImportJob(folder.path, [&](const std::string& line) { log.push_back(line); }).run();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const ImportError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.what;
            EXPECT_EQ(error.what(), summary) << c.what;
            // The summary must match in full, the details only in part, so the rest of the
            // technical message may vary.
            EXPECT_THAT(error.details(), ::testing::HasSubstr(c.details)) << c.what;
        }
        // This holds for the failed export as well, so "Ready..." must not be logged before the
        // file is written.
        EXPECT_EQ(log, std::vector<std::string>{"Start"}) << c.what;
    }
}

TEST(ImportJob, TheDetailsOfAnUnreadableWorkbookNameItOnce) {
    // Whether or not the library's message names the file itself.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Klantnummer;Naam\n", " is not an XLSX workbook (it is text)"},
        {test::makeZip({{"notes.txt", "no workbook"}}), ": Spreadsheet format unsupported"},
    };
    for (const auto& [bytes, message] : cases) {
        JobFolder folder;
        folder.write(ImportJob::kCustomerWorkbook, bytes);
        const std::string path = folder.path + "/" + ImportJob::kCustomerWorkbook;
        try {
            ImportJob(folder.path).run();
            ADD_FAILURE() << message << ": no error";
        } catch (const ImportError& error) {
            // Compared in full, so a path standing both before and inside the library's message
            // would fail.
            EXPECT_EQ(error.details(), path + message);
        }
    }
}

TEST(ImportJob, DescribesWhatARunDid) {
    const File out("/x/data/vantaro_adressen_Blad1.tsv");
    // Both counts choose the sentence. An empty list is told apart from a failed match, so {0, 0}
    // does not ask the user to check the first columns, and a single address read gives the
    // singular "address".
    const std::vector<std::pair<ImportResult, std::string>> cases = {
        {{200, 84, out}, "84 of 200 delivery addresses written to /x/data/vantaro_adressen_Blad1.tsv"},
        {{1, 1, out}, "1 of 1 delivery address written to /x/data/vantaro_adressen_Blad1.tsv"},
        {{200, 0, out},
         "No delivery address matched a customer number: only the header was written to "
         "/x/data/vantaro_adressen_Blad1.tsv. Check that the first column of both lists holds the customer number."},
        {{0, 0, out},
         "The delivery address list holds no addresses: only its header was written to "
         "/x/data/vantaro_adressen_Blad1.tsv."},
    };
    for (const auto& [result, sentence] : cases) EXPECT_EQ(describe(result), sentence);
    EXPECT_TRUE(matchedNothing({200, 0, out}));
    EXPECT_FALSE(matchedNothing({0, 0, out}));
    EXPECT_FALSE(matchedNothing({200, 1, out}));
}

}  // namespace
}  // namespace kelvo
