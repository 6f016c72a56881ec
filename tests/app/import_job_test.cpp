#include "app/import_job.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kelvo {
namespace {

TEST(ImportJob, KeepsRowsOfKnownCustomersAndTheHeader) {
    Sheet customers({{"Klant", "Naam"},
                     {"k001", "A"},
                     {"  K002 ", "B"},
                     {"stra\xC3\x9F"
                      "e",
                      "C"},
                     {"K004", "D"}});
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

TEST(ImportJob, EmptyKeysLeaveOnlyTheHeader) {
    Sheet customers({{"Klant"}});
    Sheet addresses({{"Nr", "Straat"}, {"K1", "x"}, {"", "y"}});
    ImportJob::keepKnownCustomers(customers, addresses);
    EXPECT_EQ(addresses.data, (std::vector<Row>{{"Nr", "Straat"}}));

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
        EXPECT_STREQ(error.what(), "row 2 of 'morlin klant afleveradressen.xlsx' has no first cell");
    }
}

TEST(ImportJob, AMissingWorkbookEndsTheJobBeforeReady) {
    std::vector<std::string> log;
    ImportJob job("/nonexistent/data/2022-09-22", [&](const std::string& line) { log.push_back(line); });
    EXPECT_THROW(job.run(), std::runtime_error);
    EXPECT_EQ(log, std::vector<std::string>{"Start"});
}

}  // namespace
}  // namespace kelvo
