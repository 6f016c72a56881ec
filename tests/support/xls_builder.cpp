/*
 * Builds .xls bytes from the inside out: little-endian numbers make up BIFF records, records make
 * up a workbook stream, and makeCompoundDocument lays streams out in 512-byte sectors. Positions
 * have to be known before the bytes that mention them are written, so biffWorkbookStream first
 * measures its globals and makeCompoundDocument first counts its sectors. makeXls runs the whole
 * path. The functions share no state and pass their results on as strings of bytes.
 */
#include "tests/support/xls_builder.h"

#include <bit>
#include <cstring>

namespace kelvo::test {
namespace {

// The first three are FAT entries; kNoStream has the value of kFree but marks an absent sibling or
// child in a directory entry.
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

std::string bof(std::uint16_t version, std::uint16_t kind) {
    return biffRecord(0x0809, u16le(version) + u16le(kind) + std::string(12, '\0'));
}

// The name goes in as UTF-16 in the first 64 bytes, so it may have at most 31 units before its
// closing zero. The length at 64 counts bytes with that zero: "Root Entry" has 10 units and gives
// 22. The left sibling is always absent.
std::string directoryEntry(std::u16string_view name, std::uint8_t type, std::uint32_t child, std::uint32_t right,
                           std::uint32_t start, std::uint32_t size) {
    std::string entry(128, '\0');
    for (std::size_t i = 0; i < name.size(); ++i) {
        entry[2 * i] = static_cast<char>(name[i] & 0xFF);
        entry[2 * i + 1] = static_cast<char>(name[i] >> 8);
    }
    std::memcpy(&entry[64], u16le(static_cast<std::uint16_t>((name.size() + 1) * 2)).data(), 2);
    entry[66] = static_cast<char>(type);
    entry[67] = 1;  // black
    std::memcpy(&entry[68], u32le(kNoStream).data(), 4);
    std::memcpy(&entry[72], u32le(right).data(), 4);
    std::memcpy(&entry[76], u32le(child).data(), 4);
    std::memcpy(&entry[116], u32le(start).data(), 4);
    std::memcpy(&entry[120], u32le(size).data(), 4);
    return entry;
}

}  // namespace

std::string u16le(std::uint16_t value) { return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)}; }

std::string u32le(std::uint32_t value) {
    return u16le(static_cast<std::uint16_t>(value & 0xFFFF)) + u16le(static_cast<std::uint16_t>(value >> 16));
}

std::string f64le(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return u32le(static_cast<std::uint32_t>(bits)) + u32le(static_cast<std::uint32_t>(bits >> 32));
}

// The length field has 16 bits, so the data may not exceed 65535 bytes.
std::string biffRecord(std::uint16_t type, std::string_view data) {
    return u16le(type) + u16le(static_cast<std::uint16_t>(data.size())) + std::string(data);
}

std::string biffCell(std::uint16_t row, std::uint16_t column, std::uint16_t xf) {
    return u16le(row) + u16le(column) + u16le(xf);
}

std::string biffString(std::string_view latin1) {
    return u16le(static_cast<std::uint16_t>(latin1.size())) + '\0' + std::string(latin1);
}

// The count is in UTF-16 units, so a character outside the basic plane counts as two. The byte
// after the count is 1 for two-byte units and 0 in the overload above.
std::string biffString(std::u16string_view text) {
    std::string bytes = u16le(static_cast<std::uint16_t>(text.size())) + '\1';
    for (char16_t unit : text) bytes += u16le(unit);
    return bytes;
}

// The pattern starts at bit 26 of its field. The colours share 16 bits, seven for the foreground
// and the background above them: 64 and 65 give 64 + 65 * 128 = 8384.
std::string biffXf(std::uint16_t formatId, std::uint8_t pattern, std::uint8_t foreground, std::uint8_t background) {
    std::string data = u16le(0) + u16le(formatId) + u16le(0x0001) + std::string(4, '\0') + u32le(0) +
                       u32le(static_cast<std::uint32_t>(pattern) << 26) +
                       u16le(static_cast<std::uint16_t>(foreground | (background << 7)));
    return biffRecord(0x00E0, data);
}

std::string biffDefaultXfs() {
    std::string records;
    for (int i = 0; i < 17; ++i) records += biffXf(0);
    return records;
}

std::string biffWorkbookStream(std::string_view globals, const std::vector<BiffSheetSpec>& sheets, bool biff5) {
    const std::uint16_t version = biff5 ? 0x0500 : 0x0600;
    auto boundSheet = [&](const BiffSheetSpec& sheet, std::uint32_t offset) {
        // The name's length is a single byte, so names may have at most 255 bytes. BIFF8 puts a
        // zero byte between length and text, which BIFF5 does not have.
        std::string name = biff5 ? std::string(1, static_cast<char>(sheet.name.size())) + sheet.name
                                 : std::string(1, static_cast<char>(sheet.name.size())) + '\0' + sheet.name;
        return biffRecord(0x0085, u32le(offset) + '\0' + static_cast<char>(sheet.kind) + name);
    };
    // A BOUNDSHEET record holds the position of its sheet's BOF, which lies after all the globals,
    // so their size is needed first. The record's size does not depend on the offset, so 0 serves
    // for measuring. With no extra globals and one BIFF8 sheet "A", this is 20 + 0 + 4 + 13 = 37,
    // where that sheet's BOF lands.
    std::size_t globalsSize = bof(version, 0x0005).size() + globals.size() + biffRecord(0x000A, "").size();
    for (const BiffSheetSpec& sheet : sheets) globalsSize += boundSheet(sheet, 0).size();
    std::string stream = bof(version, 0x0005) + std::string(globals);
    std::string substreams;
    for (const BiffSheetSpec& sheet : sheets) {
        // Taken before this sheet's substream is appended, so the offset points at its start.
        stream += boundSheet(sheet, static_cast<std::uint32_t>(globalsSize + substreams.size()));
        substreams += bof(version, sheet.kind == 2 ? 0x0020 : 0x0010) + sheet.records + biffRecord(0x000A, "");
    }
    return stream + biffRecord(0x000A, "") + substreams;
}

CompoundDocument makeCompoundDocument(const std::vector<CfbStream>& streams) {
    CompoundDocument document;
    std::vector<std::uint32_t> streamSectors;
    std::uint32_t dataSectors = 0;
    for (const CfbStream& stream : streams) {
        // Streams below the 4096-byte cutoff written in the header would be looked up in a mini
        // stream, which this document does not have. Sizes round up to whole sectors: 4096 bytes
        // take 8 and 5000 take 10.
        const auto size = std::max<std::size_t>(stream.bytes.size(), 4096);
        streamSectors.push_back(static_cast<std::uint32_t>((size + 511) / 512));
        dataSectors += streamSectors.back();
    }
    // Four 128-byte entries fit in a sector, and the root takes one: three streams need one
    // sector, four need two.
    const auto directorySectors = static_cast<std::uint32_t>((streams.size() + 1 + 3) / 4);
    std::uint32_t fatSectors = 1;
    while (fatSectors * 128 < fatSectors + directorySectors + dataSectors) ++fatSectors;
    document.fatSectors = fatSectors;
    document.directorySector = fatSectors;

    std::vector<std::uint32_t> fat(fatSectors * 128, kFree);
    for (std::uint32_t i = 0; i < fatSectors; ++i) fat[i] = kFatSector;
    std::uint32_t next = fatSectors;
    auto chain = [&](std::uint32_t first, std::uint32_t count) {
        // Each entry names the next sector of its chain and the last one ends it; a chain of one
        // sector ends at once.
        for (std::uint32_t i = 0; i < count; ++i) fat[first + i] = i + 1 < count ? first + i + 1 : kEndOfChain;
    };
    chain(next, directorySectors);
    next += directorySectors;
    std::string directory =
        directoryEntry(u"Root Entry", 5, streams.empty() ? kNoStream : 1, kNoStream, kEndOfChain, 0);
    std::string data;
    for (std::size_t s = 0; s < streams.size(); ++s) {
        document.firstSectors.push_back(next);
        chain(next, streamSectors[s]);
        std::u16string name(streams[s].name.begin(), streams[s].name.end());
        // Stream s is directory entry s + 1, so its right sibling is s + 2. The root's child is
        // entry 1, from which the streams are reached one by one to the right.
        const auto right = s + 1 < streams.size() ? static_cast<std::uint32_t>(s + 2) : kNoStream;
        // The size written is the padded one for short streams, so their zero padding counts as
        // content.
        directory += directoryEntry(name, 2, kNoStream, right, next,
                                    static_cast<std::uint32_t>(std::max<std::size_t>(streams[s].bytes.size(), 4096)));
        std::string bytes = streams[s].bytes;
        bytes.resize(std::size_t{streamSectors[s]} * 512, '\0');
        data += bytes;
        next += streamSectors[s];
    }
    directory.resize(std::size_t{directorySectors} * 512, '\0');
    // Unused directory entries have no siblings or children.
    for (std::size_t e = streams.size() + 1; e < directorySectors * 4u; ++e) {
        for (std::size_t field : {68u, 72u, 76u}) std::memcpy(&directory[e * 128 + field], u32le(kNoStream).data(), 4);
    }

    std::string header(512, '\0');
    const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(header.data(), signature, 8);
    auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&header[at], u16le(v).data(), 2); };
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&header[at], u32le(v).data(), 4); };
    put16(24, 0x003E);
    put16(26, 0x0003);
    put16(28, 0xFFFE);
    // Sector sizes are given as powers of two: 2^9 = 512.
    put16(30, 9);
    put16(32, 6);
    put32(44, fatSectors);
    put32(48, document.directorySector);
    put32(56, 4096);
    put32(60, kEndOfChain);
    put32(68, kEndOfChain);
    // The FAT comes first in the file, so its sectors are numbered from 0. They are listed in the
    // header alone, which has 109 places, so the document must stay within 109 * 128 = 13952
    // sectors.
    for (std::uint32_t i = 0; i < 109; ++i) put32(76 + 4 * i, i < fatSectors ? i : kFree);

    std::string fatBytes;
    for (std::uint32_t entry : fat) fatBytes += u32le(entry);
    document.bytes = header + fatBytes + directory + data;
    return document;
}

std::string makeXls(std::string_view globals, const std::vector<BiffSheetSpec>& sheets, bool biff5) {
    return makeCompoundDocument({{biff5 ? "Book" : "Workbook", biffWorkbookStream(globals, sheets, biff5)}}).bytes;
}

// The four bytes must already exist at `offset`; the string does not grow.
void patchU32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    std::memcpy(&bytes[offset], u32le(value).data(), 4);
}

}  // namespace kelvo::test
