#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

#include "kelvo/file.h"
#include "kelvo/sheet.h"

namespace kelvo {

// What one run of the import job did: the delivery addresses it read (rows after the header), the
// ones it kept, and the export file it wrote.
struct ImportResult {
    std::size_t rowsRead = 0;
    std::size_t rowsKept = 0;
    File written;

    friend bool operator==(const ImportResult&, const ImportResult&) = default;
};

// A failed run, told in words its user can act on; details() keeps the technical message of the
// step that failed for whoever looks further.
class ImportError : public std::runtime_error {
public:
    enum class Kind { missingInput, unreadableInput, notAWorkbook, noSheet, exportFailed, other };

    ImportError(Kind kind, const std::string& summary, std::string details);

    Kind kind() const noexcept { return _kind; }
    const std::string& details() const noexcept { return _details; }

private:
    Kind _kind;
    std::string _details;
};

// The import job behind the "process" button: keeps the delivery addresses whose first cell names
// a known customer and exports them as TSV into the parent of the data directory.
class ImportJob {
public:
    using Log = std::function<void(const std::string&)>;

    static constexpr const char* kCustomerWorkbook = "Klanten 13-09.xlsx";
    static constexpr const char* kAddressWorkbook = "morlin klant afleveradressen.xlsx";
    static constexpr const char* kExportTarget = "vantaro_adressen.tsv";

    // The data directory chosen when the program was built.
    static std::string defaultDataDirectory();

    explicit ImportJob(std::string dataDirectory = defaultDataDirectory(), Log log = {});

    // Runs the whole job; the first failing step ends it with an ImportError.
    ImportResult run() const;

    // The key rule: removes every address row after the header whose first cell, upper-cased, is
    // not the upper-cased first cell of a customer row after the customers' header.
    static void keepKnownCustomers(const Sheet& customers, Sheet& addresses);

private:
    std::string _dataDirectory;
    Log _log;
};

// One sentence on what a run did, for the window's status line and the command line.
std::string describe(const ImportResult& result);

// Whether a run kept no address although the list had some: worth a warning, not an error.
inline bool matchedNothing(const ImportResult& result) { return result.rowsRead > 0 && result.rowsKept == 0; }

}  // namespace kelvo
