#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_system.h"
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
    // The same for bytes read with readBytesInParts, which spares clearing and copying them.
    explicit ZipArchive(FileBytes bytes, std::uint64_t maxEntryBytes = limits::kMaxEntryBytes);
    // The same over bytes that the caller keeps for as long as the archive is used.
    static ZipArchive borrowing(std::string_view bytes, std::uint64_t maxEntryBytes = limits::kMaxEntryBytes);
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

    // An entry's stored bytes taken out of the archive, to be inflated on another thread while the
    // archive goes on being used. inflate() gives what read() gives, with the same checks and errors,
    // and uses nothing of the archive.
    class PackedEntry {
    public:
        std::string inflate() &&;
        // The same into the caller's memory, which has room for size() bytes and need not be cleared
        // first: each byte is written once, and its page is first touched then.
        void inflateInto(char* out) &&;
        // The size the directory declares.
        std::uint64_t size() const noexcept { return _size; }

    private:
        friend class ZipArchive;
        std::string _name;
        std::string _bytes;  // as stored: deflated, or the entry itself
        bool _stored = false;
        std::uint64_t _size = 0;  // declared
        std::uint32_t _crc = 0;
    };

    // The entry's stored bytes, its directory entry checked as read() checks it; nothing when the
    // archive has no such entry.
    std::optional<PackedEntry> pack(std::string_view name) const;

    // All entry names in central-directory order, directories and duplicates included.
    std::vector<std::string> names() const;

    // Reads one entry's decompressed bytes piece by piece, for entries too large to hold whole. The
    // checks are those of read(): the directory entry is checked when the reader is opened, a
    // stream that runs past the declared size fails as soon as it does, and the final size and the
    // CRC are checked before read() reports the end, so a caller sees the end only of an intact
    // entry. Errors throw std::runtime_error with read()'s messages.
    //
    // The reader uses its archive's libzip state: the archive must outlive it, and nothing else may
    // read from that archive while the reader is in use.
    class EntryReader {
    public:
        ~EntryReader();
        EntryReader(EntryReader&& other) noexcept;
        EntryReader& operator=(EntryReader&& other) noexcept;
        EntryReader(const EntryReader&) = delete;
        EntryReader& operator=(const EntryReader&) = delete;

        // Up to `size` (more than 0) further bytes into `buffer`; 0 only once the whole entry has
        // been read and verified.
        std::size_t read(char* buffer, std::size_t size);

        // The size the directory declares, which the bytes read will have.
        std::uint64_t declaredSize() const noexcept;

    private:
        friend class ZipArchive;
        struct Stream;

        explicit EntryReader(std::unique_ptr<Stream> stream);

        std::unique_ptr<Stream> _stream;
    };

    // A reader of the entry, or nothing when the archive has no such entry.
    std::optional<EntryReader> openEntry(std::string_view name) const;

    // Hands the entry's decompressed bytes to `consumer` in pieces of at most `pieceBytes`, in
    // order; the last piece is handed over only after the whole entry has been verified. Gives
    // false when the archive has no such entry.
    bool readChunks(std::string_view name, const std::function<void(std::string_view)>& consumer,
                    std::size_t pieceBytes = std::size_t{1} << 20) const;

    // From now on, calls `progress` with the compressed bytes taken from the archive so far, as they
    // are taken (a streamed entry every 256 KB, another entry when it is read or packed), on the
    // thread that takes them: how far a reading has got through the file.
    void reportProgress(std::function<void(std::uint64_t taken)> progress);

private:
    struct State;
    struct EntryInfo;

    EntryInfo _checkEntry(std::uint64_t index, std::string_view name) const;
    std::optional<std::uint64_t> _find(std::string_view name) const;
    explicit ZipArchive(std::uint64_t maxEntryBytes);
    void _open();
    std::string _readEntry(std::uint64_t index, std::string_view name) const;
    PackedEntry _pack(std::uint64_t index, std::string_view name) const;

    std::unique_ptr<State> _state;
};

}  // namespace kelvo
