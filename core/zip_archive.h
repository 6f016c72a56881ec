#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/limits.h"

namespace kelvo {

// A read-only ZIP archive held in memory, for the packages of XLSX and ODS workbooks.
//
// Archives come from untrusted files, so reading is strict: only stored and deflated entries are
// accepted, encrypted entries are refused, the decompressed size must equal the declared size and
// stay within `maxEntryBytes`, and the CRC must match. Any failure throws std::runtime_error naming
// the entry; nothing half-read is ever returned.
//
// Entry names are compared byte for byte with the names as stored in the archive (no case folding,
// no code page conversion, no directory stripping). When a name occurs twice, the first entry in
// the central directory wins.
//
// Not thread-safe: libzip keeps per-archive state even while reading. A moved-from archive may only
// be destroyed or assigned to.
class ZipArchive {
public:
    // Takes ownership of the bytes of a whole file. Throws std::runtime_error naming the libzip
    // error when they are not a ZIP archive (empty bytes included).
    explicit ZipArchive(std::string bytes, std::uint64_t maxEntryBytes = limits::kMaxEntryBytes);
    ~ZipArchive();

    ZipArchive(ZipArchive&& other) noexcept;
    ZipArchive& operator=(ZipArchive&& other) noexcept;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool contains(std::string_view name) const;

    // The decompressed bytes of the entry, or nothing when the archive has no such entry.
    std::optional<std::string> read(std::string_view name) const;

    // As read(), but a missing entry throws std::runtime_error "missing part 'name'".
    std::string readRequired(std::string_view name) const;

    // All entry names in central-directory order, directories and duplicates included.
    std::vector<std::string> names() const;

private:
    struct State;

    std::string _readEntry(std::uint64_t index, std::string_view name) const;

    std::unique_ptr<State> _state;
};

}  // namespace kelvo
