#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kelvo/file.h"

namespace kelvo {

// Reads the whole file as bytes. Throws std::runtime_error naming the path when it cannot be read.
std::string readBytes(const File& file);

// The bytes of a file in memory that was not cleared before it was filled.
struct FileBytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;

    std::string_view view() const noexcept { return {data.get(), size}; }
};

// The same bytes as readBytes, sooner for a large file: its ranges are read on several threads at
// once, which share the cost of the memory's first use, and the memory is not cleared first.
FileBytes readBytesInParts(const File& file);

// The bytes of a file for reading once, front to back: a regular file is mapped, so that only the
// pages a reader touches are read and a big file needs no memory of its size; anything else (a pipe,
// a device) is read whole as readBytesInParts does. Throws as readBytes does. Should another program
// shorten the file meanwhile, what is gone reads as zero bytes and checkUnchanged() says so.
class MappedFile {
public:
    explicit MappedFile(const File& file);
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::string_view view() const noexcept { return {_data, _size}; }
    // Throws kelvo::Error unreadable, naming the file, when it was shortened while it was mapped: the
    // reading then saw zero bytes for what was cut off, so what it made of them is not the file's.
    void checkUnchanged() const;

private:
    std::string _path;
    const char* _data = nullptr;
    std::size_t _size = 0;
    void* _guard = nullptr;  // the slot the SIGBUS guard knows the mapping by; none when read whole
    FileBytes _read;
};

// An unnamed file in the system's temporary directory (TMPDIR, else /tmp) that holds bytes a reader
// would otherwise keep in memory; it is gone when closed, even after a crash. Failures are
// kelvo::Error writeFailed (or unreadable, reading back).
class ScratchFile {
public:
    // No file is made until the first append.
    ScratchFile() = default;
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile();

    void append(std::string_view bytes);
    // Fills `size` bytes of `buffer` from `offset`, which with them lie within what was appended.
    void read(std::size_t offset, char* buffer, std::size_t size) const;
    std::size_t size() const noexcept { return _size; }

private:
    int _fd = -1;
    std::size_t _size = 0;
    std::string _directory;
};

// The atomic writes (writeAtomically, writeBytesAtomically) are public: kelvo/file.h.

}  // namespace kelvo
