#include "app/import_job.h"

#include <stdexcept>

#include "core/path.h"
#include "core/text.h"
#include "kelvo/ordered_map.h"
#include "kelvo/spreadsheet.h"

namespace kelvo {
namespace {

// A row without any cell exists only in a sheet without columns; say so instead of reading past it.
const std::string& firstCell(const Row& row, const char* workbook, std::size_t rowNumber) {
    if (row.empty()) {
        throw std::out_of_range(std::string("row ") + std::to_string(rowNumber + 1) + " of '" + workbook +
                                "' has no first cell");
    }
    return row.front();
}

}  // namespace

std::string ImportJob::defaultDataDirectory() { return KELVO_DATA_DIR; }

ImportJob::ImportJob(std::string dataDirectory, Log log)
    : _dataDirectory(std::move(dataDirectory)), _log(std::move(log)) {}

void ImportJob::keepKnownCustomers(const Sheet& customers, Sheet& addresses) {
    // A flat table: with a big customer list, chasing the nodes of a node-based set for each of a
    // million addresses took longer than the rest of the filter.
    OrderedMap<bool> keys;
    for (std::size_t i = 1; i < customers.data.size(); ++i) {
        keys.put(toUpperCase(firstCell(customers.data[i], kCustomerWorkbook, i)), true);
    }
    std::size_t tested = 0;
    std::size_t rowCount = addresses.data.size();
    addresses.doRemoveRowsWhere([&](const Row& row) {
        std::size_t rowNumber = rowCount - 1 - tested++;  // rows are tested from the last one up
        return !keys.contains(toUpperCase(firstCell(row, kAddressWorkbook, rowNumber)));
    });
}

File ImportJob::run() const {
    auto log = [this](const std::string& line) {
        if (_log) _log(line);
    };
    log("Start");
    Spreadsheet customers(withParent(File(kCustomerWorkbook), _dataDirectory));
    Spreadsheet addresses(withParent(File(kAddressWorkbook), _dataDirectory));
    customers.readSync();
    addresses.readSync();

    keepKnownCustomers(*customers.getFirstSheet(), *addresses.getFirstSheet());

    std::vector<std::string> names = addresses.getSheets();
    if (names.empty()) {
        throw std::runtime_error(std::string("'") + kAddressWorkbook + "' has no sheet to export");
    }
    File target = withParent(File(kExportTarget), File(_dataDirectory).parentPath());
    std::vector<File> written = addresses.writeSync(names.front(), target);
    log("Ready...");
    return written.empty() ? target : written.front();
}

}  // namespace kelvo
