/*
 * Reads one file in two ways and compares the resulting TSV texts. The first pass loads the whole
 * book and converts its sheets, the second gathers the pieces that exportTsv writes, and both end
 * as an Outcome. The comparison goes from failures to sheet count, then through names and bytes in
 * order, and returns the first difference it meets.
 */
#include "tests/support/export_check.h"

#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/spreadsheet.h"

namespace kelvo::testing {
namespace {

// An empty `failure` means the pass succeeded. After an error, `sheets` may still hold those
// gathered before it.
struct Outcome {
    std::vector<std::pair<std::string, std::string>> sheets;
    std::string failure;  // code and message
};

std::string failureOf(const Error& error) { return std::string(toString(error.code())) + ": " + error.what(); }

}  // namespace

std::string exportDiffersFromRead(const std::string& path, const ReadOptions& options) {
    Outcome read;
    try {
        Spreadsheet book(File(path), options);
        book.readSync();
        for (const std::string& name : book.getSheets())
            read.sheets.emplace_back(name, Spreadsheet::toTsv(*book.getSheet(name)));
    } catch (const Error& error) {
        read.failure = failureOf(error);
    }
    Outcome exported;
    try {
        Spreadsheet book(File(path), options);
        book.exportTsv([&](const std::string& name, const Spreadsheet::TsvWriter& writeTsv) {
            std::string text;
            // A sheet's text may come in several pieces, so they are joined before the comparison.
            writeTsv([&](std::string_view piece) { text += piece; });
            exported.sheets.emplace_back(name, std::move(text));
        });
    } catch (const Error& error) {
        exported.failure = failureOf(error);
    }
    if (read.failure != exported.failure) return "read: '" + read.failure + "', export: '" + exported.failure + "'";
    // The failures are equal here, so a non-empty one means both passes failed alike, and sheets
    // gathered before the error are not compared.
    if (!read.failure.empty()) return "";
    if (read.sheets.size() != exported.sheets.size()) {
        return std::to_string(read.sheets.size()) + " sheets read, " + std::to_string(exported.sheets.size()) +
               " exported";
    }
    for (std::size_t i = 0; i < read.sheets.size(); ++i) {
        const auto& [name, tsv] = read.sheets[i];
        if (exported.sheets[i].first != name) return "sheet " + name + " exported as " + exported.sheets[i].first;
        if (exported.sheets[i].second == tsv) continue;
        const std::string& other = exported.sheets[i].second;
        std::size_t at = 0;
        while (at < tsv.size() && at < other.size() && tsv[at] == other[at]) ++at;
        // Shows up to 40 bytes before the difference: at byte 100 the excerpt starts at 60, at
        // byte 10 it starts at 0. When one text is the beginning of the other, `at` is the shorter
        // length, so substr stays within range for both.
        const std::size_t from = at < 40 ? 0 : at - 40;
        return "sheet " + name + " differs at byte " + std::to_string(at) + ": read '" + tsv.substr(from, 80) +
               "', export '" + other.substr(from, 80) + "'";
    }
    return "";
}

}  // namespace kelvo::testing
