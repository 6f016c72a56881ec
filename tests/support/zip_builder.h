#pragma once

#include <zip.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Builds ZIP packages in memory from literal contents, and damages them in controlled ways, so that
// tests need no binary fixtures.
namespace kelvo::test {

struct ZipEntrySpec {
    std::string name;
    std::string data;
    std::int32_t method = ZIP_CM_DEFLATE;    // any method libzip can write, e.g. ZIP_CM_BZIP2
    std::uint16_t encryption = ZIP_EM_NONE;  // e.g. ZIP_EM_AES_256 or ZIP_EM_TRAD_PKWARE
};

// An archive holding the entries in the given order, deflated or stored.
std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries, bool deflate = true);

std::string makeZipEntries(const std::vector<ZipEntrySpec>& entries);

enum class ZipField { method, crc, compressedSize, uncompressedSize };

// Overwrites a field of the named entry in both its local and its central header.
void patchZipEntry(std::string& zip, std::string_view name, ZipField field, std::uint32_t value);

// Renames an entry in place to a name of the same length, which libzip itself would refuse when
// it duplicates another entry's name.
void renameZipEntry(std::string& zip, std::string_view from, std::string_view to);

// Offset of the first byte of the named entry's (compressed) data.
std::size_t zipEntryDataOffset(const std::string& zip, std::string_view name);

}  // namespace kelvo::test
