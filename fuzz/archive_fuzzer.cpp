// The bytes as a whole XLSX or ODS file: SpreadsheetDecoder::decodeBytes, then every table turned
// into a sheet, as Spreadsheet::readSync does.
//
// Mutating the bytes of a package mostly breaks its CRCs and sizes, so that the XML inside would
// hardly be reached. The custom mutator below therefore unpacks the archive, mutates one entry's
// content (or drops, renames or copies an entry) and packs it again; now and then it mutates the
// raw bytes instead, which keeps the archive reader itself under attack.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/limits.h"
#include "core/zip_archive.h"
#include "fuzz/sheet_checks.h"
#include "spreadsheet/decoder/ods/ods_decoder.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "spreadsheet/decoder/xlsx/xlsx_decoder.h"
#include "tests/support/zip_builder.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Parts the decoders look for; a renamed or copied entry takes one of these names.
constexpr const char* kPartNames[] = {
    "mimetype",
    "content.xml",
    "xl/workbook.xml",
    "xl/_rels/workbook.xml.rels",
    "xl/styles.xml",
    "xl/sharedStrings.xml",
    "xl/worksheets/sheet1.xml",
    "xl/worksheets/sheet2.xml",
    "[Content_Types].xml",
    "_rels/.rels",
};

std::optional<Entries> unpack(const std::uint8_t* data, std::size_t size) {
    try {
        const kelvo::ZipArchive archive(std::string(reinterpret_cast<const char*>(data), size));
        Entries entries;
        std::vector<std::string> seen;
        for (const std::string& name : archive.names()) {
            bool duplicate = false;
            for (const std::string& other : seen) duplicate = duplicate || other == name;
            if (duplicate) continue;
            seen.push_back(name);
            entries.emplace_back(name, *archive.read(name));
        }
        return entries;
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

std::size_t pickEntry(const Entries& entries, std::minstd_rand& random) {
    // Mostly an XML part: that is where the decoders' logic is.
    std::vector<std::size_t> xml;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].first.ends_with(".xml") || entries[i].first.ends_with(".rels")) xml.push_back(i);
    }
    if (!xml.empty() && random() % 4 != 0) return xml[random() % xml.size()];
    return random() % entries.size();
}

std::string mutateContent(std::string content, std::size_t maxSize) {
    if (content.empty()) content = "<";
    const std::size_t size = content.size();
    content.resize(std::max(size, std::min(maxSize, size * 2 + 64)));
    content.resize(LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(content.data()), size, content.size()));
    return content;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
    std::minstd_rand random(seed);
    std::optional<Entries> entries = unpack(data, size);
    if (!entries || entries->empty() || random() % 8 == 0) return LLVMFuzzerMutate(data, size, maxSize);

    const std::size_t at = pickEntry(*entries, random);
    switch (random() % 10) {
        case 0:
            entries->erase(entries->begin() + static_cast<std::ptrdiff_t>(at));
            break;
        case 1:
            (*entries)[at].first = kPartNames[random() % std::size(kPartNames)];
            break;
        case 2:
            entries->emplace_back(kPartNames[random() % std::size(kPartNames)], (*entries)[at].second);
            break;
        default:
            (*entries)[at].second = mutateContent(std::move((*entries)[at].second), maxSize);
            break;
    }
    std::string packed;
    try {
        // Mostly stored, so that the content stays visible to the raw mutations as well.
        packed = kelvo::test::makeZip(*entries, /*deflate=*/random() % 4 == 0);
    } catch (const std::runtime_error&) {
        return LLVMFuzzerMutate(data, size, maxSize);  // e.g. a name now taken twice
    }
    if (packed.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, packed.data(), packed.size());
    return packed.size();
}

namespace {

// What a reading gives, as text: each table's size, values and style colours, or the error.
template <typename Decoder, typename Reading>
std::string tablesOutcome(const std::string& bytes, Reading reading) {
    using namespace kelvo;
    try {
        const Decoder decoder(ZipArchive(bytes), reading);
        std::string out;
        for (const auto& [name, table] : decoder.tables()) {
            out += name + " " + std::to_string(table.usedRows) + "x" + std::to_string(table.usedColumns) + "\n";
            for (std::size_t r = 0; r < table.tableRows.size(); ++r) {
                for (std::size_t c = 0; c < table.tableRows[r].size(); ++c) {
                    const CellStyleRef style = table.tableStyles[r][c];
                    out += SpreadsheetDecoder::valueToText(table.tableRows[r][c]) + "@" +
                           (style == nullptr ? "-" : style->foreground() + style->background()) + "\t";
                }
                out += "\n";
            }
        }
        return out;
    } catch (const std::runtime_error& error) {
        return std::string("error: ") + error.what();
    }
}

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
    // Parts arriving a few bytes at a time on a second thread must read as parts held whole.
    fuzz::check(tablesOutcome<XlsxDecoder>(bytes, XlsxDecoder::PartReading::streamedInSmallSlices) ==
                    tablesOutcome<XlsxDecoder>(bytes, XlsxDecoder::PartReading::streamed),
                "reading parts in slices gives what reading them whole gives");
    // content.xml read through the window, whole or a few bytes at a time, reads as its document tree.
    const std::string odsTree = tablesOutcome<OdsDecoder>(bytes, OdsDecoder::ContentParse::wholeDocument);
    fuzz::check(tablesOutcome<OdsDecoder>(bytes, OdsDecoder::ContentParse::streamed) == odsTree,
                "streaming content.xml gives what its document tree gives");
    fuzz::check(tablesOutcome<OdsDecoder>(bytes, OdsDecoder::ContentParse::streamedInSmallSlices) == odsTree,
                "streaming content.xml in slices gives what its document tree gives");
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
