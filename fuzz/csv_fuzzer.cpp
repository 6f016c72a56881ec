// The bytes as a CSV file and as a TSV file, read through Spreadsheet::readSync: line splitting,
// UTF-8 checking, the separator guessing and the row parser, then the sheet cleaning.
#include <stdlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz/sheet_checks.h"
#include "spreadsheet/spreadsheet.h"

namespace {

std::filesystem::path directory;

void removeDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

bool isFixedMessage(std::string_view message) {
    return message == "Invalid row!" || message == "incomplete or invalid last row";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-fuzz-csv-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    directory = pattern;
    std::atexit(removeDirectory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelvo;
    for (const char* name : {"input.csv", "input.TSV"}) {
        const std::string path = (directory / name).string();
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
            fuzz::check(static_cast<bool>(out), "the input file is written");
        }
        Spreadsheet book{File(path)};
        try {
            book.readSync();
        } catch (const std::runtime_error& error) {
            const std::string_view message = error.what();
            fuzz::check(isFixedMessage(message) || message.find(path) != std::string_view::npos,
                        "an error names the file unless its message is a fixed one");
            fuzz::check(book.isEmpty(), "a failed read stores no sheet");
            continue;
        }
        fuzz::check(book.getSheets() == std::vector<std::string>{"Sheet1"}, "one sheet named Sheet1");
        fuzz::checkCleanSheet(*book.getFirstSheet());
    }
    return 0;
}
