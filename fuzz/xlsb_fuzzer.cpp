// The bytes as a whole binary workbook package (.xlsb): SpreadsheetDecoder::decode, then every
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
#include "fuzz/outcomes.h"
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
    std::string packed;
    try {
        packed = kelvo::test::makeZip(entries);
    } catch (const std::runtime_error&) {
        return LLVMFuzzerMutate(data, size, maxSize);  // e.g. a name the raw mutations made twice
    }
    if (packed.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, packed.data(), packed.size());
    return packed.size();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelvo;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Rows turned into sheet rows as they are read must give the sheets made from the tables.
    fuzz::check(fuzz::sheetsOutcome(bytes) == fuzz::tablesAsSheetsOutcome(bytes),
                "converting rows as they are read gives the sheets converted from the tables");
    try {
        fuzz::checkTables(test::decodeTables(bytes), limits::kMaxRows, limits::kMaxColumns);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
