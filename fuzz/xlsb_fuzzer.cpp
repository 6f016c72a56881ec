// The bytes as a whole binary workbook package (.xlsb): SpreadsheetDecoder::decodeBytes, then every
// table turned into a sheet, as Spreadsheet::readSync does.
//
// Mutating the bytes of a ZIP archive mostly breaks its checksums, so that the records inside would
// hardly be reached. The custom mutator below therefore takes one of the package's record parts
// (*.bin) out, mutates it and packs the package again; now and then it mutates the raw bytes
// instead, which keeps the package reading itself under attack.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/limits.h"
#include "core/zip_archive.h"
#include "fuzz/sheet_checks.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "tests/support/zip_builder.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
    std::minstd_rand random(seed);
    if (random() % 8 == 0) return LLVMFuzzerMutate(data, size, maxSize);
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::size_t> records;  // the entries that hold records
    try {
        const kelvo::ZipArchive archive(std::string(reinterpret_cast<const char*>(data), size));
        for (const std::string& name : archive.names()) {
            if (name.ends_with(".bin")) records.push_back(entries.size());
            entries.emplace_back(name, archive.readRequired(name));
        }
    } catch (const std::runtime_error&) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    if (records.empty()) return LLVMFuzzerMutate(data, size, maxSize);
    std::string& part = entries[records[random() % records.size()]].second;
    const std::size_t used = part.size();
    part.resize(std::max(used, std::min(maxSize, used * 2 + 64)));
    part.resize(LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(part.data()), used, part.size()));
    const std::string packed = kelvo::test::makeZip(entries);
    if (packed.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, packed.data(), packed.size());
    return packed.size();
}

namespace {

// The sheets a decoding hands out, as text, or the error.
std::string sheetsOutcome(const std::string& bytes, kelvo::SpreadsheetDecoder::Output output) {
    using namespace kelvo;
    try {
        std::unique_ptr<SpreadsheetDecoder> decoder = SpreadsheetDecoder::decodeBytes(bytes, output);
        std::string out;
        for (const auto& [name, sheet] : decoder->releaseSheets()) {
            out += name + "\n";
            for (std::size_t r = 0; r < sheet.data.size(); ++r) {
                for (std::size_t c = 0; c < sheet.data[r].size(); ++c)
                    out += sheet.data[r][c] + "@" + sheet.style[r][c].backgroundColor() + "\t";
                out += "\n";
            }
        }
        return out;
    } catch (const std::runtime_error& error) {
        return std::string("error: ") + error.what();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelvo;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Rows turned into sheet rows as they are read must give the sheets made from the tables.
    fuzz::check(sheetsOutcome(bytes, SpreadsheetDecoder::Output::sheets) ==
                    sheetsOutcome(bytes, SpreadsheetDecoder::Output::tables),
                "converting rows as they are read gives the sheets converted from the tables");
    std::unique_ptr<SpreadsheetDecoder> decoder;
    try {
        decoder = SpreadsheetDecoder::decodeBytes(bytes);
    } catch (const std::runtime_error&) {
        return 0;
    }
    // The styles of the tables belong to the decoder, which lives until the end.
    for (auto& [name, table] : decoder->releaseTables()) {
        fuzz::check(table.usedRows >= 0 && table.usedColumns >= 0, "used counts are not negative");
        fuzz::check(table.usedRows <= limits::kMaxRows && table.usedColumns <= limits::kMaxColumns,
                    "cells stay in the grid of the format");
        fuzz::check(table.usedRows * table.usedColumns <= limits::kMaxTableCells, "the cell budget holds");
        fuzz::check(table.tableRows.size() <= static_cast<std::size_t>(table.usedRows), "rows cut to the used ones");
        for (const ValueRow& row : table.tableRows) {
            fuzz::check(row.size() == static_cast<std::size_t>(table.usedColumns), "rows padded to the used columns");
        }
        const std::int64_t rows = table.usedRows;
        const std::int64_t columns = table.usedColumns;
        const Sheet sheet = SpreadsheetDecoder::toSheet(std::move(table));
        fuzz::checkCleanSheet(sheet);
        fuzz::check(static_cast<std::int64_t>(sheet.data.size()) <= rows &&
                        static_cast<std::int64_t>(sheet.getColumnCount()) <= columns,
                    "cleaning only shrinks the table");
    }
    return 0;
}
