/*
 * Filters the delivery address workbook down to the known customers and writes its first sheet as
 * TSV into the parent of the data folder. run() keeps a fixed order: read both workbooks, drop
 * unmatched address rows in place, then export, so a failed read or comparison leaves nothing
 * written. Each of these steps turns its failure into an ImportError with a sentence for the user
 * and the technical details. Row counts taken before and after the filter feed the sentence that
 * describe() builds.
 */
#include "app/import_job.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "kelvo/error.h"
#include "kelvo/file.h"
#include "kelvo/ordered_map.h"
#include "kelvo/spreadsheet.h"
#include "kelvo/text.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// A row without any cell exists only in a sheet without columns; say so instead of reading past it.
const std::string& firstCell(const Row& row, const char* workbook, std::size_t rowNumber) {
    // front() on an empty row is undefined behaviour, hence the check. The message counts from
    // one, as a spreadsheet does: index 4 is reported as row 5.
    if (row.empty()) {
        throw std::out_of_range(std::string("row ") + std::to_string(rowNumber + 1) + " of '" + workbook +
                                "' has no first cell");
    }
    return row.front();
}

// How the person who keeps the lists calls each workbook.
std::string roleOf(const char* workbook) {
    return std::string_view(workbook) == ImportJob::kCustomerWorkbook ? "customer list" : "delivery address list";
}

// The library's read errors mostly name the file's path already; the details name it once.
std::string namingFileOnce(const std::string& path, const std::string& message) {
    return message.find(path) != std::string::npos ? message : path + ": " + message;
}

// Reads one input workbook; a failure says which list it was and what the user can do about it.
void readInput(Spreadsheet& book, const char* workbook, const std::string& folder) {
    const std::string path = withParent(File(workbook), folder).path();
    // With an error_code these queries return false instead of throwing, so a failing lookup also
    // ends in an ImportError below and not in a filesystem exception.
    std::error_code ignored;
    if (!fs::exists(path, ignored)) {
        if (!fs::is_directory(folder, ignored)) {
            throw ImportError(ImportError::Kind::missingInput, "The data folder " + folder + " does not exist.",
                              "no such directory: " + folder);
        }
        throw ImportError(ImportError::Kind::missingInput,
                          "The " + roleOf(workbook) + " '" + workbook + "' is not in " + folder + ".",
                          "no such file: " + path);
    }
    try {
        book.readSync();
    } catch (const Error& error) {
        // The error codes with a remedy of their own come first; every other one is told as a file
        // that is no readable workbook.
        if (error.code() == ErrorCode::unreadable) {
            throw ImportError(ImportError::Kind::unreadableInput,
                              "The " + roleOf(workbook) + " '" + workbook + "' in " + folder +
                                  " cannot be opened. Check that you may read it.",
                              namingFileOnce(path, error.what()));
        }
        if (error.code() == ErrorCode::encrypted) {
            throw ImportError(ImportError::Kind::notAWorkbook,
                              "The " + roleOf(workbook) + " '" + workbook + "' in " + folder +
                                  " is protected with a password; it cannot be read. Save a copy without the password.",
                              namingFileOnce(path, error.what()));
        }
        throw ImportError(ImportError::Kind::notAWorkbook,
                          "The " + roleOf(workbook) + " '" + workbook + "' in " + folder +
                              " is not a workbook that can be read. Save it again as an Excel workbook (.xlsx).",
                          namingFileOnce(path, error.what()));
    }
}

// Tests for empty first because size() is unsigned: 0 - 1 would wrap to a huge count. Five rows
// give 4, a lone header gives 0.
std::size_t rowsAfterHeader(const Sheet& sheet) { return sheet.data.empty() ? 0 : sheet.data.size() - 1; }

}  // namespace

ImportError::ImportError(Kind kind, const std::string& summary, std::string details)
    : std::runtime_error(summary), _kind(kind), _details(std::move(details)) {}

std::string ImportJob::defaultDataDirectory() { return KELVO_DATA_DIR; }

ImportJob::ImportJob(std::string dataDirectory, Log log)
    : _dataDirectory(std::move(dataDirectory)), _log(std::move(log)) {}

// Changes addresses in place and leaves customers alone. Both sides go through toUpperCase, so
// 'ab12' matches 'AB12'; changing the key on one side alone would lose matches.
void ImportJob::keepKnownCustomers(const Sheet& customers, Sheet& addresses) {
    // A flat table: with a big customer list, chasing the nodes of a node-based set for each of a
    // million addresses took longer than the rest of the filter.
    OrderedMap<bool> keys;
    // Starts after the header. An empty sheet or a lone header gives no keys, so every address row
    // tested is then removed. A customer number listed twice only puts the same key again.
    for (std::size_t i = 1; i < customers.data.size(); ++i) {
        keys.put(toUpperCase(firstCell(customers.data[i], kCustomerWorkbook, i)), true);
    }
    std::size_t tested = 0;
    // Taken before the removal starts, so that row numbers refer to the sheet as read. With 5 rows
    // the first test gets 5 - 1 - 0 = 4, the next 3; the numbers hold only if the predicate runs
    // once per row in that order.
    std::size_t rowCount = addresses.data.size();
    addresses.doRemoveRowsWhere([&](const Row& row) {
        std::size_t rowNumber = rowCount - 1 - tested++;  // rows are tested from the last one up
        return !keys.contains(toUpperCase(firstCell(row, kAddressWorkbook, rowNumber)));
    });
}

ImportResult ImportJob::run() const {
    auto log = [this](const std::string& line) {
        // An empty std::function throws when called, and a job may be made without a log.
        if (_log) _log(line);
    };
    log("Start");
    Spreadsheet customers(withParent(File(kCustomerWorkbook), _dataDirectory));
    Spreadsheet addresses(withParent(File(kAddressWorkbook), _dataDirectory));
    readInput(customers, kCustomerWorkbook, _dataDirectory);
    readInput(addresses, kAddressWorkbook, _dataDirectory);

    ImportResult result;
    // Held here: a workbook without sheets hands out an empty sheet that nobody else keeps.
    const std::shared_ptr<Sheet> firstAddressSheet = addresses.getFirstSheet();
    Sheet& addressSheet = *firstAddressSheet;
    result.rowsRead = rowsAfterHeader(addressSheet);
    try {
        // The temporary pointer to the customer sheet lives until the call returns, so the
        // reference stays valid throughout.
        keepKnownCustomers(*customers.getFirstSheet(), addressSheet);
    } catch (const std::exception& error) {
        throw ImportError(ImportError::Kind::other,
                          std::string("The lists could not be compared: ") + error.what() + ".", error.what());
    }
    result.rowsKept = rowsAfterHeader(addressSheet);

    std::vector<std::string> names = addresses.getSheets();
    if (names.empty()) {
        throw ImportError(ImportError::Kind::noSheet,
                          "The " + roleOf(kAddressWorkbook) + " '" + kAddressWorkbook +
                              "' has no sheet, so there is nothing to export.",
                          std::string("'") + kAddressWorkbook + "' has no sheet to export");
    }
    const std::string exportFolder = File(_dataDirectory).parentPath();
    File target = withParent(File(kExportTarget), exportFolder);
    std::vector<File> written;
    try {
        // The sheet is named rather than passed: the filter has already changed the workbook's own
        // first sheet, so the remaining rows are what gets written.
        written = addresses.writeSync(names.front(), target);
    } catch (const Error& error) {
        if (error.code() == ErrorCode::invalidArgument) {
            throw ImportError(ImportError::Kind::exportFailed,
                              "The first sheet of the " + roleOf(kAddressWorkbook) + " is called '" + names.front() +
                                  "', which cannot be part of a file name: it holds a slash, a backslash or an "
                                  "invisible NUL character. Rename the sheet in '" +
                                  kAddressWorkbook + "' and press process again.",
                              error.what());
        }
        // Rebuilds the name of the export for the message: 'vantaro_adressen.tsv' loses its
        // ending, and a sheet called 'Blad1' gives 'vantaro_adressen_Blad1.tsv'.
        const std::string name = kExportTarget;
        throw ImportError(ImportError::Kind::exportFailed,
                          "The export could not be written into " + exportFolder +
                              ". Check that you may write to that folder and that '" + name.substr(0, name.rfind('.')) +
                              "_" + names.front() + ".tsv' is not open in another program.",
                          error.what());
    }
    log("Ready...");
    result.written = written.empty() ? target : written.front();
    return result;
}

std::string describe(const ImportResult& result) {
    const std::string& path = result.written.path();
    // Nothing read also means nothing kept, so this case must come before the next one, which
    // would wrongly blame the customer numbers.
    if (result.rowsRead == 0) {
        return "The delivery address list holds no addresses: only its header was written to " + path + ".";
    }
    if (result.rowsKept == 0) {
        return "No delivery address matched a customer number: only the header was written to " + path +
               ". Check that the first column of both lists holds the customer number.";
    }
    // The noun follows the rows read, not those kept: '1 of 1 delivery address', but '1 of 5
    // delivery addresses'.
    return std::to_string(result.rowsKept) + " of " + std::to_string(result.rowsRead) +
           (result.rowsRead == 1 ? " delivery address" : " delivery addresses") + " written to " + path;
}

}  // namespace kelvo
