// The bytes as a whole binary workbook (.xls), read as Spreadsheet::readSync reads it and in the
// plain reading the fast one must equal.
//
// Mutating the bytes of a compound document mostly breaks its sector chains, so that the records
// inside would hardly be reached. The custom mutator below therefore takes the workbook stream out,
// mutates it and packs it again in a fresh compound document; now and then it mutates the raw bytes
// instead, which keeps the container reader itself under attack.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "core/limits.h"
#include "fuzz/outcomes.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "spreadsheet/decoder/xls/container.h"
#include "spreadsheet/decoder/xls/workbook_globals.h"
#include "tests/support/xls_builder.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
    std::minstd_rand random(seed);
    if (random() % 8 == 0) return LLVMFuzzerMutate(data, size, maxSize);
    kelvo::XlsWorkbookStream stream;
    try {
        stream = kelvo::readXlsWorkbookStream(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    std::string& bytes = stream.bytes;
    // The padding after the records is left out, so that mutations land among them.
    while (bytes.size() > 4 && bytes.back() == '\0') bytes.pop_back();
    const std::size_t used = bytes.size();
    bytes.resize(std::max(used, std::min(maxSize, used * 2 + 64)));
    bytes.resize(LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(bytes.data()), used, bytes.size()));
    const std::string packed = kelvo::test::makeCompoundDocument({{stream.name, bytes}}).bytes;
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
    // Rows read in order as they come must equal the cells placed on the grid of the sheet.
    const auto xls = [&](const detail::ReadTuning& tuning) {
        return fuzz::tablesOutcome([&] { return test::decodeTables(bytes, tuning); });
    };
    fuzz::check(xls({}) == xls({.rowsAsTheyCome = false}),
                "rows read in order give what the cells placed on the grid give");
    try {
        fuzz::checkTables(test::decodeTables(bytes), 65536, 256);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
