/*
 * Builds a ZIP archive in memory through libzip, then edits the finished bytes directly. The two
 * halves share only the archive string: makeZip hands its pairs to makeZipEntries, which returns
 * the bytes once libzip has closed the archive, while the editing functions find an entry by name
 * in the central directory and reach its local header from there. Edits keep the archive's length,
 * so offsets taken earlier stay valid.
 */
#include "tests/support/zip_builder.h"

#include <cstring>
#include <memory>
#include <stdexcept>

namespace kelvo::test {

namespace {

[[noreturn]] void fail(const std::string& what, zip_error_t* error) {
    throw std::runtime_error("zip builder: " + what + ": " + zip_error_strerror(error));
}

// Goes from the last byte down, as ZIP fields are little-endian: bytes 34 12 give 0x12, then
// 0x1234.
std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
    if (at + static_cast<std::size_t>(bytes) > s.size()) {
        throw std::runtime_error("zip builder: header beyond end of archive");
    }
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

// The field must lie inside the string. Bits above its width are dropped: 0x12345 in two bytes is
// stored as 45 23.
void putLe(std::string& s, std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        s[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

struct Headers {
    std::size_t central;
    std::size_t local;
};

// Searches from the back because the end record follows the directory. Of entries with equal
// names, the first in directory order is taken.
Headers findHeaders(const std::string& zip, std::string_view name) {
    const std::size_t eocd = zip.rfind(std::string_view("PK\x05\x06", 4));
    if (eocd == std::string::npos) {
        throw std::runtime_error("zip builder: no end of central directory");
    }
    const std::uint32_t count = le(zip, eocd + 10, 2);
    std::size_t at = le(zip, eocd + 16, 4);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t nameLength = le(zip, at + 28, 2);
        if (std::string_view(zip).substr(at + 46, nameLength) == name) {
            return {at, le(zip, at + 42, 4)};
        }
        // A central header is 46 fixed bytes, then name, extra field and comment; a 5-byte name
        // with neither of the others puts the next header 51 bytes on.
        at += 46 + nameLength + le(zip, at + 30, 2) + le(zip, at + 32, 2);
    }
    throw std::runtime_error("zip builder: no entry '" + std::string(name) + "'");
}

}  // namespace

std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries, bool deflate) {
    std::vector<ZipEntrySpec> specs;
    for (const auto& [name, data] : entries) {
        specs.push_back({name, data, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, ZIP_EM_NONE});
    }
    return makeZipEntries(specs);
}

std::string makeZipEntries(const std::vector<ZipEntrySpec>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (target == nullptr) {
        fail("buffer", &error);
    }
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(target, &zip_source_free);
    zip_source_keep(target);  // survives zip_close so that the result can be read back
    zip_t* za = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (za == nullptr) {
        // A failed open leaves the added reference with the caller; keep drops the other one.
        zip_source_free(target);
        fail("open", &error);
    }
    for (const ZipEntrySpec& entry : entries) {
        // The bytes are not copied and are read in zip_close, so the entries must live until then.
        zip_source_t* data = zip_source_buffer_create(entry.data.data(), entry.data.size(), 0, &error);
        const zip_int64_t index = data == nullptr ? -1 : zip_file_add(za, entry.name.c_str(), data, ZIP_FL_ENC_GUESS);
        if (index < 0 || zip_set_file_compression(za, static_cast<zip_uint64_t>(index), entry.method, 0) != 0 ||
            (entry.encryption != ZIP_EM_NONE &&
             zip_file_set_encryption(za, static_cast<zip_uint64_t>(index), entry.encryption, "secret") != 0)) {
            // Only a successful zip_file_add takes over the source.
            if (data != nullptr && index < 0) {
                zip_source_free(data);
            }
            // The text belongs to the archive, so it is copied before the discard.
            const std::string message = "add '" + entry.name + "': " + zip_strerror(za);
            zip_discard(za);
            throw std::runtime_error("zip builder: " + message);
        }
    }
    // A failed close leaves the archive open, hence the discard.
    if (zip_close(za) != 0) {
        const std::string message = zip_strerror(za);
        zip_discard(za);
        throw std::runtime_error("zip builder: close: " + message);
    }
    zip_stat_t st;
    if (zip_source_stat(target, &st) != 0 || zip_source_open(target) != 0) {
        fail("read back", zip_source_error(target));
    }
    std::string result(static_cast<std::size_t>(st.size), '\0');
    const zip_int64_t n = zip_source_read(target, result.data(), result.size());
    zip_source_close(target);
    if (n != static_cast<zip_int64_t>(result.size())) {
        fail("read back", zip_source_error(target));
    }
    return result;
}

void patchZipEntry(std::string& zip, std::string_view name, ZipField field, std::uint32_t value) {
    const Headers h = findHeaders(zip, name);
    struct Place {
        std::size_t local;
        int bytes;
    };
    Place place{};
    // Offsets count from the local header: crc is at 14 there and at 16 in the central one. The
    // method keeps only the low 16 bits of the value.
    switch (field) {
        case ZipField::method:
            place = {8, 2};
            break;
        case ZipField::crc:
            place = {14, 4};
            break;
        case ZipField::compressedSize:
            place = {18, 4};
            break;
        case ZipField::uncompressedSize:
            place = {22, 4};
            break;
    }
    // The central header repeats the local fields two bytes further on.
    putLe(zip, h.local + place.local, value, place.bytes);
    putLe(zip, h.central + place.local + 2, value, place.bytes);
}

void renameZipEntry(std::string& zip, std::string_view from, std::string_view to) {
    // Another length would shift the data and falsify the stored lengths and offsets.
    if (from.size() != to.size()) {
        throw std::runtime_error("zip builder: a rename must keep the name's length");
    }
    const Headers h = findHeaders(zip, from);
    zip.replace(h.local + 30, to.size(), to);
    zip.replace(h.central + 46, to.size(), to);
}

std::size_t zipEntryDataOffset(const std::string& zip, std::string_view name) {
    const Headers h = findHeaders(zip, name);
    // Uses the local header's own lengths, since its extra field can differ from the central one.
    return h.local + 30 + le(zip, h.local + 26, 2) + le(zip, h.local + 28, 2);
}

}  // namespace kelvo::test
