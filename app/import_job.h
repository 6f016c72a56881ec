#pragma once

#include <functional>
#include <string>

#include "kelvo/file.h"
#include "kelvo/sheet.h"

namespace kelvo {

// The import job behind the "process" button: keeps the delivery addresses whose first cell names
// a known customer and exports them as TSV into the parent of the data directory.
class ImportJob {
public:
    using Log = std::function<void(const std::string&)>;

    static constexpr const char* kCustomerWorkbook = "Klanten 13-09.xlsx";
    static constexpr const char* kAddressWorkbook = "morlin klant afleveradressen.xlsx";
    static constexpr const char* kExportTarget = "vantaro_adressen.tsv";

    // The data directory fixed when the program was built.
    static std::string defaultDataDirectory();

    explicit ImportJob(std::string dataDirectory = defaultDataDirectory(), Log log = {});

    // Runs the whole job; every error ends it where it is raised. Returns the export file.
    File run() const;

    // The key rule: removes every address row after the header whose first cell, upper-cased, is
    // not the upper-cased first cell of a customer row after the customers' header.
    static void keepKnownCustomers(const Sheet& customers, Sheet& addresses);

private:
    std::string _dataDirectory;
    Log _log;
};

}  // namespace kelvo
