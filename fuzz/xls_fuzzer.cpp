// The bytes as a whole binary workbook (.xls): SpreadsheetDecoder::decodeBytes, then every table
// turned into a sheet, as Spreadsheet::readSync does.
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
#include "fuzz/sheet_checks.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "spreadsheet/decoder/xls/container.h"
#include "spreadsheet/decoder/xls/sheet.h"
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

// Each sheet read one way (without the budgets of earlier sheets), as text, or the error.
std::string sheetReadings(const std::string& bytes, kelvo::SheetReading reading) {
    using namespace kelvo;
    try {
        const XlsWorkbookStream stream = readXlsWorkbookStream(bytes);
        const XlsWorkbookGlobals globals(stream.bytes);
        std::string out;
        for (const XlsSheetEntry& entry : globals.sheets()) {
            const TableSink kind;
            XlsSheetRows rows = readXlsSheet({globals, stream.bytes, stream.bytes.size(), 0, limits::kMaxTextBytes},
                                             entry, kind, reading);
            rows.rows->finish(rows.table);
            out += entry.name + "\n";
            for (std::size_t r = 0; r < rows.table.tableRows.size(); ++r) {
                for (std::size_t c = 0; c < rows.table.tableRows[r].size(); ++c) {
                    const CellStyleRef style = rows.table.tableStyles[r][c];
                    out += SpreadsheetDecoder::valueToText(rows.table.tableRows[r][c]) + "@" +
                           (style == nullptr ? "-" : style->background()) + "\t";
                }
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
    // Rows read in order as they come must equal the cells placed on the grid of the sheet.
    fuzz::check(sheetReadings(bytes, SheetReading::inRowOrder) == sheetReadings(bytes, SheetReading::placed),
                "rows read in order give what the cells placed on the grid give");
    std::unique_ptr<SpreadsheetDecoder> decoder;
    try {
        decoder = SpreadsheetDecoder::decodeBytes(bytes);
    } catch (const std::runtime_error&) {
        return 0;
    }
    // The styles of the tables belong to the decoder, which lives until the end.
    for (auto& [name, table] : decoder->releaseTables()) {
        fuzz::check(table.usedRows >= 0 && table.usedColumns >= 0, "used counts are not negative");
        fuzz::check(table.usedRows <= 65536 && table.usedColumns <= 256, "cells stay in the grid of the format");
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
