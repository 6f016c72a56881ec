#include "core/zip_archive.h"

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "core/page_prefault.h"
#include "kelvo/error.h"

namespace kelvo {

namespace {

// DEFLATE cannot expand one input byte into more than 1032 output bytes (a 258-byte match coded
// in two bits); a declared size beyond that ratio cannot be honest and is refused before the
// output buffer is allocated.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
constexpr std::uint64_t kDeflateSlack = 1024;

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

Error entryError(std::string_view name, const std::string& what, ErrorCode code = ErrorCode::damaged) {
    return Error(code, "ZIP entry '" + std::string(name) + "': " + what);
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

namespace {

std::string looseName(std::string_view name) {
    std::string loose(name);
    for (char& c : loose) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '\\') c = '/';
    }
    return loose;
}

}  // namespace

struct ZipArchive::State {
    // libzip reads straight from these bytes, so they must outlive `archive`; held in one of the two.
    std::string_view bytes;
    std::string ownedString;
    FileBytes ownedBytes;
    std::uint64_t maxEntryBytes = 0;
    std::unique_ptr<zip_t, ZipDiscard> archive;
    std::vector<std::string> names;                                                   // in central-directory order
    std::unordered_map<std::string, std::uint64_t, NameHash, std::equal_to<>> index;  // first of equal names
    // By the name in ASCII lower case with "\\" as "/": the first entry of each such name.
    std::unordered_map<std::string, std::uint64_t, NameHash, std::equal_to<>> looseIndex;
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor;
    std::function<void(std::uint64_t)> progress;
    std::atomic<std::uint64_t> taken{0};

    void took(std::uint64_t count) {
        if (progress) progress(taken.fetch_add(count, std::memory_order_relaxed) + count);
    }
};

void ZipArchive::reportProgress(std::function<void(std::uint64_t taken)> progress) {
    _state->progress = std::move(progress);
}

ZipArchive::ZipArchive(std::uint64_t maxEntryBytes) : _state(std::make_unique<State>()) {
    _state->maxEntryBytes = maxEntryBytes;
}

ZipArchive::ZipArchive(std::string bytes, std::uint64_t maxEntryBytes) : ZipArchive(maxEntryBytes) {
    _state->ownedString = std::move(bytes);
    _state->bytes = _state->ownedString;
    _open();
}

ZipArchive ZipArchive::borrowing(std::string_view bytes, std::uint64_t maxEntryBytes) {
    ZipArchive archive(maxEntryBytes);
    archive._state->bytes = bytes;
    archive._open();
    return archive;
}

ZipArchive::ZipArchive(FileBytes bytes, std::uint64_t maxEntryBytes) : ZipArchive(maxEntryBytes) {
    _state->ownedBytes = std::move(bytes);
    _state->bytes = _state->ownedBytes.view();
    _open();
}

void ZipArchive::_open() {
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
        _state->looseIndex.try_emplace(looseName(name), static_cast<std::uint64_t>(i));
    }
}

// Package part names compare without regard to ASCII case, and some writers store "\\" for "/":
// the exact name first, then one written otherwise.
std::optional<std::uint64_t> ZipArchive::_find(std::string_view name) const {
    if (const auto it = _state->index.find(name); it != _state->index.end()) return it->second;
    if (const auto it = _state->looseIndex.find(looseName(name)); it != _state->looseIndex.end()) return it->second;
    return std::nullopt;
}

ZipArchive::~ZipArchive() = default;
ZipArchive::ZipArchive(ZipArchive&& other) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept = default;

bool ZipArchive::contains(std::string_view name) const { return _find(name).has_value(); }

std::optional<std::string> ZipArchive::read(std::string_view name) const {
    const std::optional<std::uint64_t> it = _find(name);
    if (!it) {
        return std::nullopt;
    }
    return _readEntry(*it, name);
}

std::string ZipArchive::readRequired(std::string_view name) const {
    const std::optional<std::uint64_t> it = _find(name);
    if (!it) {
        throw std::runtime_error("missing part '" + std::string(name) + "'");
    }
    return _readEntry(*it, name);
}

std::vector<std::string> ZipArchive::names() const { return _state->names; }

struct ZipArchive::EntryInfo {
    zip_stat_t stat;
    bool stored;
};

// The checks of a directory entry that come before any of its data is read.
ZipArchive::EntryInfo ZipArchive::_checkEntry(std::uint64_t index, std::string_view name) const {
    zip_t* archive = _state->archive.get();
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0) {
        throw entryError(name, zip_strerror(archive));
    }
    // Encryption first: libzip reports no CRC for AES entries.
    if (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method != ZIP_EM_NONE) {
        throw entryError(name, "encrypted entries are not supported", ErrorCode::encrypted);
    }
    if (!(st.valid & ZIP_STAT_COMP_METHOD) || (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)) {
        throw entryError(name, "compression method " + std::to_string(st.comp_method) + " is not supported");
    }
    constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
    if ((st.valid & kNeeded) != kNeeded) {
        throw entryError(name, "incomplete directory entry");
    }
    if (st.size > _state->maxEntryBytes) {
        throw entryError(name,
                         "declared size of " + std::to_string(st.size) + " bytes exceeds the limit of " +
                             std::to_string(_state->maxEntryBytes) + " bytes",
                         ErrorCode::limitExceeded);
    }
    const bool stored = st.comp_method == ZIP_CM_STORE;
    const bool sizesPlausible =
        st.comp_size <= _state->bytes.size() &&
        (stored ? st.comp_size == st.size : st.size <= st.comp_size * kMaxDeflateRatio + kDeflateSlack);
    if (!sizesPlausible) {
        throw entryError(name, "inconsistent sizes (" + std::to_string(st.comp_size) + " compressed, " +
                                   std::to_string(st.size) + " declared)");
    }
    return {st, stored};
}

namespace {

// Reads exactly `size` stored (still compressed) bytes of an entry.
void readRaw(zip_file_t* file, std::string_view name, char* target, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const zip_int64_t n = zip_fread(file, target + done, size - done);
        if (n < 0) {
            throw entryError(name, zip_file_strerror(file));
        }
        if (n == 0) {
            throw entryError(name, "compressed data ends early");
        }
        done += static_cast<std::size_t>(n);
    }
}

Error tooLarge(std::string_view name, std::uint64_t declared) {
    return entryError(name, "decompresses to more than its declared " + std::to_string(declared) + " bytes");
}

}  // namespace

std::optional<ZipArchive::PackedEntry> ZipArchive::pack(std::string_view name) const {
    const std::optional<std::uint64_t> it = _find(name);
    if (!it) {
        return std::nullopt;
    }
    return _pack(*it, name);
}

ZipArchive::PackedEntry ZipArchive::_pack(std::uint64_t index, std::string_view name) const {
    const EntryInfo entry = _checkEntry(index, name);
    const zip_stat_t& st = entry.stat;
    zip_t* archive = _state->archive.get();
    std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(archive, index, ZIP_FL_COMPRESSED));
    if (!file) {
        throw entryError(name, zip_strerror(archive));
    }
    PackedEntry packed;
    packed._name = name;
    packed._stored = entry.stored;
    packed._size = st.size;
    packed._crc = st.crc;
    packed._bytes.resize(static_cast<std::size_t>(entry.stored ? st.size : st.comp_size));
    readRaw(file.get(), name, packed._bytes.data(), packed._bytes.size());
    _state->took(packed._bytes.size());
    return packed;
}

namespace {

// Inflates the stored bytes of an entry with libdeflate in one call into `out`, which has room for
// the declared size: about a fifth faster than a streaming inflate, and the declared size (already
// bounded) is the only allocation of the output.
void inflateWhole(std::string_view name, std::string bytes, bool stored, std::uint64_t size, std::uint32_t crc,
                  libdeflate_decompressor* decompressor, char* out) {
    if (stored) {
        std::memcpy(out, bytes.data(), bytes.size());  // as many bytes as declared
    } else {
        std::size_t produced = 0;
        const libdeflate_result result = libdeflate_deflate_decompress(decompressor, bytes.data(), bytes.size(), out,
                                                                       static_cast<std::size_t>(size), &produced);
        bytes = std::string();  // not needed any more
        switch (result) {
            case LIBDEFLATE_SUCCESS:
                break;
            case LIBDEFLATE_INSUFFICIENT_SPACE:
                throw tooLarge(name, size);
            default:
                throw entryError(name, "invalid deflate data");
        }
        if (produced != size) {
            throw entryError(
                name, "decompresses to " + std::to_string(produced) + " bytes, declared " + std::to_string(size));
        }
    }
    if (libdeflate_crc32(0, out, static_cast<std::size_t>(size)) != crc) {
        throw entryError(name, "CRC mismatch");
    }
}

std::string inflateWhole(std::string_view name, std::string bytes, bool stored, std::uint64_t size, std::uint32_t crc,
                         libdeflate_decompressor* decompressor) {
    if (stored) {
        if (libdeflate_crc32(0, bytes.data(), bytes.size()) != crc) throw entryError(name, "CRC mismatch");
        return bytes;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(size));
    adviseHugePages(out.data(), out.capacity());
    out.resize(static_cast<std::size_t>(size));
    inflateWhole(name, std::move(bytes), stored, size, crc, decompressor, out.data());
    return out;
}

libdeflate_decompressor* newDecompressor() {
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (decompressor == nullptr) {
        throw std::bad_alloc();
    }
    return decompressor;
}

}  // namespace

std::string ZipArchive::PackedEntry::inflate() && {
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(_stored ? nullptr : newDecompressor());
    return inflateWhole(_name, std::move(_bytes), _stored, _size, _crc, decompressor.get());
}

void ZipArchive::PackedEntry::inflateInto(char* out) && {
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(_stored ? nullptr : newDecompressor());
    adviseHugePages(out, static_cast<std::size_t>(_size));
    inflateWhole(_name, std::move(_bytes), _stored, _size, _crc, decompressor.get(), out);
}

std::string ZipArchive::_readEntry(std::uint64_t index, std::string_view name) const {
    PackedEntry packed = _pack(index, name);
    if (!packed._stored && !_state->decompressor) {
        _state->decompressor.reset(newDecompressor());
    }
    return inflateWhole(name, std::move(packed._bytes), packed._stored, packed._size, packed._crc,
                        _state->decompressor.get());
}

// Streaming goes through zlib: libdeflate only inflates whole buffers. The compressed bytes are
// taken from libzip in slices, so neither side is ever held whole.
//
// The two inflaters agree on every intact stream but not on damaged ones: libdeflate reads a stream
// cut short as if zeros followed, and may then report its output full where zlib reports the stream
// ended early, and the two accept slightly different code tables. So when zlib fails, the entry is
// inflated whole once more as read() does: its error is the one thrown, or, should libdeflate accept
// the stream, the rest of the entry comes from that reading.
struct ZipArchive::EntryReader::Stream {
    static constexpr std::size_t kInputBytes = std::size_t{256} << 10;

    std::string name;
    zip_t* archive = nullptr;            // to open the entry again for the whole reading
    ZipArchive::State* state = nullptr;  // told of the compressed bytes taken
    std::uint64_t index = 0;
    std::unique_ptr<zip_file_t, ZipFileClose> file;
    bool stored = false;
    std::uint64_t declared = 0;
    std::uint32_t expectedCrc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t compressedLeft = 0;  // not yet taken from libzip
    std::uint64_t produced = 0;
    std::uint32_t crc = 0;
    bool finished = false;
    z_stream zs{};
    bool zsReady = false;
    std::unique_ptr<char[]> input;
    std::optional<std::string> whole;  // the whole reading, once zlib has failed and libdeflate has not

    ~Stream() {
        if (zsReady) {
            inflateEnd(&zs);
        }
    }

    std::size_t read(char* buffer, std::size_t size) {
        if (finished) {
            return 0;
        }
        if (whole) {
            return readWhole(buffer, size);
        }
        if (stored) {
            return check(buffer, readStored(buffer, size));
        }
        try {
            return check(buffer, inflateInto(buffer, size));
        } catch (const std::runtime_error&) {
            inflateAgainWhole();
            return readWhole(buffer, size);
        }
    }

    // Books `got` bytes just put in `buffer`, checking size and CRC once the last has arrived.
    std::size_t check(const char* buffer, std::size_t got) {
        crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, buffer, got));
        produced += got;
        if (produced == declared) {
            if (!stored) {
                expectStreamEnd();
            }
            if (crc != expectedCrc) {
                throw entryError(name, "CRC mismatch");
            }
            finished = true;
        }
        return got;
    }

    // Throws what read() throws for this entry; when that succeeds, keeps its bytes for the rest.
    void inflateAgainWhole() {
        std::unique_ptr<zip_file_t, ZipFileClose> again(zip_fopen_index(archive, index, ZIP_FL_COMPRESSED));
        if (!again) {
            throw entryError(name, zip_strerror(archive));
        }
        std::string bytes(static_cast<std::size_t>(compressedSize), '\0');
        readRaw(again.get(), name, bytes.data(), bytes.size());
        std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(newDecompressor());
        whole = inflateWhole(name, std::move(bytes), false, declared, expectedCrc, decompressor.get());
    }

    // The bytes that zlib has given are those of the whole reading's start: both inflate the same bits.
    std::size_t readWhole(char* buffer, std::size_t size) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, declared - produced));
        std::memcpy(buffer, whole->data() + produced, n);
        produced += n;
        if (produced == declared) {
            finished = true;
            whole.reset();
        }
        return n;
    }

    std::size_t readStored(char* buffer, std::size_t size) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, declared - produced));
        readRaw(file.get(), name, buffer, n);
        state->took(n);
        return n;
    }

    void refill() {
        if (zs.avail_in != 0 || compressedLeft == 0) {
            return;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kInputBytes, compressedLeft));
        readRaw(file.get(), name, input.get(), n);
        state->took(n);
        compressedLeft -= n;
        zs.next_in = reinterpret_cast<Bytef*>(input.get());
        zs.avail_in = static_cast<uInt>(n);
    }

    // One step of inflation into `target`: the bytes produced, and whether the stream has ended.
    std::pair<std::size_t, bool> step(char* target, std::size_t size) {
        refill();
        zs.next_out = reinterpret_cast<Bytef*>(target);
        zs.avail_out = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
        const uInt before = zs.avail_out;
        const int status = inflate(&zs, Z_NO_FLUSH);
        const std::size_t got = before - zs.avail_out;
        switch (status) {
            case Z_STREAM_END:
                return {got, true};
            case Z_OK:
                return {got, false};
            case Z_BUF_ERROR:
                // No progress was possible: with all input consumed, the stream is cut short.
                if (zs.avail_in == 0 && compressedLeft == 0) {
                    throw entryError(name, "invalid deflate data");
                }
                return {got, false};
            case Z_MEM_ERROR:
                throw std::bad_alloc();
            default:
                throw entryError(name, "invalid deflate data");
        }
    }

    std::size_t inflateInto(char* buffer, std::size_t size) {
        for (;;) {
            const auto [got, ended] = step(buffer, size);
            if (got > declared - produced) {
                throw tooLarge(name, declared);
            }
            if (ended && produced + got != declared) {
                throw entryError(name, "decompresses to " + std::to_string(produced + got) + " bytes, declared " +
                                           std::to_string(declared));
            }
            if (got > 0 || ended) {
                return got;
            }
        }
    }

    // All declared bytes are out: the stream must end here, without another byte.
    void expectStreamEnd() {
        for (;;) {
            char spare = 0;
            const auto [got, ended] = step(&spare, 1);
            if (got > 0) {
                throw tooLarge(name, declared);
            }
            if (ended) {
                return;
            }
        }
    }
};

ZipArchive::EntryReader::EntryReader(std::unique_ptr<Stream> stream) : _stream(std::move(stream)) {}
ZipArchive::EntryReader::~EntryReader() = default;
ZipArchive::EntryReader::EntryReader(EntryReader&& other) noexcept = default;
ZipArchive::EntryReader& ZipArchive::EntryReader::operator=(EntryReader&& other) noexcept = default;

std::size_t ZipArchive::EntryReader::read(char* buffer, std::size_t size) { return _stream->read(buffer, size); }

std::uint64_t ZipArchive::EntryReader::declaredSize() const noexcept { return _stream->declared; }

std::optional<ZipArchive::EntryReader> ZipArchive::openEntry(std::string_view name) const {
    const std::optional<std::uint64_t> it = _find(name);
    if (!it) {
        return std::nullopt;
    }
    const EntryInfo entry = _checkEntry(*it, name);
    auto stream = std::make_unique<EntryReader::Stream>();
    stream->name = std::string(name);
    stream->archive = _state->archive.get();
    stream->state = _state.get();
    stream->index = *it;
    stream->file.reset(zip_fopen_index(_state->archive.get(), *it, ZIP_FL_COMPRESSED));
    if (!stream->file) {
        throw entryError(name, zip_strerror(_state->archive.get()));
    }
    stream->stored = entry.stored;
    stream->declared = entry.stat.size;
    stream->expectedCrc = entry.stat.crc;
    stream->compressedSize = entry.stat.comp_size;
    stream->compressedLeft = entry.stat.comp_size;
    if (!entry.stored) {
        stream->input = std::make_unique_for_overwrite<char[]>(EntryReader::Stream::kInputBytes);
        if (inflateInit2(&stream->zs, -MAX_WBITS) != Z_OK) {
            throw std::bad_alloc();
        }
        stream->zsReady = true;
    }
    return EntryReader(std::move(stream));
}

bool ZipArchive::readChunks(std::string_view name, const std::function<void(std::string_view)>& consumer,
                            std::size_t pieceBytes) const {
    std::optional<EntryReader> reader = openEntry(name);
    if (!reader) {
        return false;
    }
    const std::size_t capacity =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::min<std::uint64_t>(pieceBytes, reader->declaredSize())));
    auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
    while (const std::size_t n = reader->read(buffer.get(), capacity)) {
        consumer(std::string_view(buffer.get(), n));
    }
    return true;
}

}  // namespace kelvo
