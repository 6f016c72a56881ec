// The bytes as a whole XLSX or ODS file, read by each decoder as Spreadsheet::readSync reads it and in
// the plain readings the fast ones must equal.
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
#include "fuzz/outcomes.h"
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelvo;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Parts arriving a few bytes at a time on a second thread must read as parts held whole.
    const auto xlsx = [&](const detail::ReadTuning& tuning) {
        return fuzz::tablesOutcome([&] { return test::decodeTablesWith<XlsxDecoder>(bytes, tuning); });
    };
    const std::string xlsxWhole = xlsx({});
    fuzz::check(xlsx({.pieceBytes = 7}) == xlsxWhole, "reading parts in slices gives what reading them whole gives");
    fuzz::check(xlsx({.pieceBytes = 7, .boundedMemory = true}) == xlsxWhole,
                "reading parts through the window in slices gives what reading them whole gives");
    // content.xml read through the window, whole or a few bytes at a time, reads as its document tree.
    const auto ods = [&](const detail::ReadTuning& tuning) {
        return fuzz::tablesOutcome([&] { return test::decodeTablesWith<OdsDecoder>(bytes, tuning); });
    };
    const std::string odsTree = ods({.stream = false});
    fuzz::check(ods({}) == odsTree, "streaming content.xml gives what its document tree gives");
    fuzz::check(ods({.pieceBytes = 7}) == odsTree,
                "streaming content.xml in slices gives what its document tree gives");
    // Rows turned into sheet rows as they are read must give the sheets made from the tables.
    fuzz::check(fuzz::sheetsOutcome(bytes) == fuzz::tablesAsSheetsOutcome(bytes),
                "converting rows as they are read gives the sheets converted from the tables");
    try {
        fuzz::checkTables(test::decodeTables(bytes), limits::kMaxRows, limits::kMaxColumns);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
