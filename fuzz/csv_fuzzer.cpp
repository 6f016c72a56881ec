// The bytes as a CSV file and as a TSV file, read through Spreadsheet::readSync: line splitting,
// UTF-8 checking or decoding by a byte-order mark, the separator guessing (or a chosen separator), the
// cell budget and the row parser, then the sheet cleaning.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text_lines.h"
#include "fuzz/sheet_checks.h"
#include "kelvo/spreadsheet.h"
#include "spreadsheet/csv/csv.h"

namespace {

std::filesystem::path directory;

void removeDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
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

namespace {

// The rows of a parse, or its error, as one text.
template <typename Parse>
std::string parseOutcome(Parse&& parse) {
    try {
        std::string out;
        for (const std::vector<std::string>& row : parse()) {
            for (const std::string& field : row) out += field + '\x1F';
            out += '\x1E';
        }
        return out;
    } catch (const kelvo::CsvError& error) {
        return std::string("error: ") + error.what() + " at line " + std::to_string(error.line());
    } catch (const std::runtime_error& error) {
        return std::string("error: ") + error.what();
    }
}

// Big texts are parsed in parts on several threads; the inputs here are small, so the parts are cut
// by hand: at up to sixteen line starts (every one in a short text; each part is a thread), and at
// one line start picked by the first byte. Each must give what the parse of the whole text gives.
void checkPartsAgreeWithTheWhole(std::string_view text) {
    using namespace kelvo;
    std::vector<std::size_t> starts;
    for (std::size_t at = 1; at < text.size(); ++at) {
        if (isLineStart(text, at)) starts.push_back(at);
    }
    std::vector<std::size_t> every;
    const std::size_t cuts = std::min<std::size_t>(16, starts.size());
    for (std::size_t i = 0; i < cuts; ++i) every.push_back(starts[i * starts.size() / cuts]);
    const std::vector<std::size_t> none;
    std::vector<std::size_t> one;
    if (!starts.empty()) one.push_back(starts[static_cast<unsigned char>(text[0]) % starts.size()]);
    for (const CSV& csv : {CSV::tsv(), CSV::comma(), CSV::semicolon(), CSV::tabFallback()}) {
        const std::string whole = parseOutcome([&] { return csv.parseTextCutAt(text, none); });
        fuzz::check(parseOutcome([&] { return csv.parseTextCutAt(text, every); }) == whole,
                    "parts cut at every line read as the whole text");
        fuzz::check(parseOutcome([&] { return csv.parseTextCutAt(text, one); }) == whole,
                    "two parts read as the whole text");
        try {
            std::uint64_t fields = 0;
            for (const std::vector<std::string>& row : csv.parseText(text)) fields += row.size();
            fuzz::check(csv.countFields(text, 0) >= fields, "the count before parsing misses no field");
        } catch (const std::runtime_error&) {
            // failed as the whole text did
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelvo;
    checkPartsAgreeWithTheWhole(std::string_view(reinterpret_cast<const char*>(data), size));
    // The separator the first byte names, when it is one a caller may choose.
    ReadOptions chosen;
    chosen.separator = size > 0 ? data[0] : 0;
    if (!readOptionsProblem(chosen).empty()) chosen.separator = 0;
    for (const auto& [name, options] : {std::pair{"input.csv", ReadOptions{}}, std::pair{"input.TSV", ReadOptions{}},
                                        std::pair{"chosen.csv", chosen}}) {
        const std::string path = (directory / name).string();
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
            fuzz::check(static_cast<bool>(out), "the input file is written");
        }
        Spreadsheet book{File(path), options};
        try {
            book.readSync();
        } catch (const std::runtime_error& error) {
            const std::string_view message = error.what();
            fuzz::check(message.find(path) != std::string_view::npos, "an error names the file");
            fuzz::check(book.isEmpty(), "a failed read stores no sheet");
            continue;
        }
        fuzz::check(book.getSheets() == std::vector<std::string>{"Sheet1"}, "one sheet named Sheet1");
        fuzz::checkCleanSheet(*book.getFirstSheet());
    }
    return 0;
}
