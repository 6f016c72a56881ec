#include "core/zip_archive.h"

#include <libdeflate.h>
#include <sys/mman.h>
#include <zip.h>

#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace kelvo {

namespace {

// DEFLATE cannot expand one input byte into more than 1032 output bytes (a 258-byte match coded
// in two bits); a declared size beyond that ratio cannot be honest and is refused before the
// output buffer is allocated.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
constexpr std::uint64_t kDeflateSlack = 1024;

// Fresh large buffers are mapped lazily, and faulting them in page by page costs about as much as
// inflating into them. Transparent huge pages cut that several-fold where the system leaves their
// use to the program. Advisory only: failure changes nothing.
void adviseHugePages([[maybe_unused]] void* buffer, [[maybe_unused]] std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kPage = 4096;
    constexpr std::size_t kWorthIt = std::size_t{8} << 20;
    if (size < kWorthIt) {
        return;
    }
    const auto begin = (reinterpret_cast<std::uintptr_t>(buffer) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(buffer) + size) & ~(kPage - 1);
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

std::runtime_error entryError(std::string_view name, const std::string& what) {
    return std::runtime_error("ZIP entry '" + std::string(name) + "': " + what);
}

struct ZipDiscard {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};

struct ZipFileClose {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

}  // namespace

struct ZipArchive::State {
    std::string bytes;  // libzip reads straight from this buffer, so it must outlive `archive`
    std::uint64_t maxEntryBytes = 0;
    std::unique_ptr<zip_t, ZipDiscard> archive;
    std::vector<std::string> names;  // in central-directory order
    std::unordered_map<std::string, std::uint64_t, NameHash, std::equal_to<>> index;  // first of equal names
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor;
};

ZipArchive::ZipArchive(std::string bytes, std::uint64_t maxEntryBytes) : _state(std::make_unique<State>()) {
    _state->bytes = std::move(bytes);
    _state->maxEntryBytes = maxEntryBytes;

    zip_error_t error;
    zip_error_init(&error);
    auto fail = [&error](int code) {
        if (code != ZIP_ER_OK) {
            zip_error_set(&error, code, 0);
        }
        std::runtime_error e(std::string("cannot open ZIP archive: ") + zip_error_strerror(&error));
        zip_error_fini(&error);
        return e;
    };
    // libzip opens empty input as an empty archive; an empty file is not a workbook package.
    if (_state->bytes.empty()) {
        throw fail(ZIP_ER_NOZIP);
    }
    zip_source_t* source = zip_source_buffer_create(_state->bytes.data(), _state->bytes.size(), 0, &error);
    if (source == nullptr) {
        throw fail(ZIP_ER_OK);
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        throw fail(ZIP_ER_OK);
    }
    zip_error_fini(&error);
    _state->archive.reset(archive);

    // libzip's own lookup compares against names converted from CP437 when they are not valid
    // UTF-8; the package formats name parts by their stored bytes, so index the raw names.
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    _state->index.reserve(static_cast<std::size_t>(count));
    _state->names.reserve(static_cast<std::size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name == nullptr) {
            throw std::runtime_error(std::string("cannot open ZIP archive: ") + zip_strerror(archive));
        }
        _state->names.emplace_back(name);
        _state->index.try_emplace(name, static_cast<std::uint64_t>(i));
    }
}

ZipArchive::~ZipArchive() = default;
ZipArchive::ZipArchive(ZipArchive&& other) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept = default;

bool ZipArchive::contains(std::string_view name) const {
    return _state->index.find(name) != _state->index.end();
}

std::optional<std::string> ZipArchive::read(std::string_view name) const {
    const auto it = _state->index.find(name);
    if (it == _state->index.end()) {
        return std::nullopt;
    }
    return _readEntry(it->second, name);
}

std::string ZipArchive::readRequired(std::string_view name) const {
    const auto it = _state->index.find(name);
    if (it == _state->index.end()) {
        throw std::runtime_error("missing part '" + std::string(name) + "'");
    }
    return _readEntry(it->second, name);
}

std::vector<std::string> ZipArchive::names() const { return _state->names; }

// Reads the entry's stored bytes through libzip and inflates them with libdeflate in one call into
// a buffer of the declared size: about a fifth faster than libzip's streaming inflate, and the
// declared size (already bounded) is the only allocation of the output.
std::string ZipArchive::_readEntry(std::uint64_t index, std::string_view name) const {
    zip_t* archive = _state->archive.get();
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0) {
        throw entryError(name, zip_strerror(archive));
    }
    // Encryption first: libzip reports no CRC for AES entries.
    if (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method != ZIP_EM_NONE) {
        throw entryError(name, "encrypted entries are not supported");
    }
    if (!(st.valid & ZIP_STAT_COMP_METHOD) || (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)) {
        throw entryError(name, "compression method " + std::to_string(st.comp_method) + " is not supported");
    }
    constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
    if ((st.valid & kNeeded) != kNeeded) {
        throw entryError(name, "incomplete directory entry");
    }
    if (st.size > _state->maxEntryBytes) {
        throw entryError(name, "declared size of " + std::to_string(st.size) + " bytes exceeds the limit of " +
                                   std::to_string(_state->maxEntryBytes) + " bytes");
    }
    const bool stored = st.comp_method == ZIP_CM_STORE;
    const bool sizesPlausible = st.comp_size <= _state->bytes.size() &&
                                (stored ? st.comp_size == st.size
                                        : st.size <= st.comp_size * kMaxDeflateRatio + kDeflateSlack);
    if (!sizesPlausible) {
        throw entryError(name, "inconsistent sizes (" + std::to_string(st.comp_size) + " compressed, " +
                                   std::to_string(st.size) + " declared)");
    }

    std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(archive, index, ZIP_FL_COMPRESSED));
    if (!file) {
        throw entryError(name, zip_strerror(archive));
    }
    auto readRaw = [&](char* target, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const zip_int64_t n = zip_fread(file.get(), target + done, size - done);
            if (n < 0) {
                throw entryError(name, zip_file_strerror(file.get()));
            }
            if (n == 0) {
                throw entryError(name, "compressed data ends early");
            }
            done += static_cast<std::size_t>(n);
        }
    };

    std::string out;
    out.reserve(static_cast<std::size_t>(st.size));
    adviseHugePages(out.data(), out.capacity());
    out.resize(static_cast<std::size_t>(st.size));
    if (stored) {
        readRaw(out.data(), out.size());
    } else {
        const auto compSize = static_cast<std::size_t>(st.comp_size);
        auto compressed = std::make_unique_for_overwrite<char[]>(compSize);
        adviseHugePages(compressed.get(), compSize);
        readRaw(compressed.get(), compSize);
        if (!_state->decompressor) {
            _state->decompressor.reset(libdeflate_alloc_decompressor());
            if (!_state->decompressor) {
                throw std::bad_alloc();
            }
        }
        std::size_t produced = 0;
        switch (libdeflate_deflate_decompress(_state->decompressor.get(), compressed.get(), compSize, out.data(),
                                              out.size(), &produced)) {
        case LIBDEFLATE_SUCCESS:
            break;
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            throw entryError(name, "decompresses to more than its declared " + std::to_string(st.size) + " bytes");
        default:
            throw entryError(name, "invalid deflate data");
        }
        if (produced != out.size()) {
            throw entryError(name, "decompresses to " + std::to_string(produced) + " bytes, declared " +
                                       std::to_string(st.size));
        }
    }
    if (libdeflate_crc32(0, out.data(), out.size()) != st.crc) {
        throw entryError(name, "CRC mismatch");
    }
    return out;
}

}  // namespace kelvo
