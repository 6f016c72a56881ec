#include "core/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/parallel.h"

namespace kelvo {
namespace {

std::runtime_error fileError(const char* what, const std::string& path, int error) {
    return std::runtime_error(std::string(what) + " '" + path + "': " + std::strerror(error));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : _fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (_fd >= 0) ::close(_fd);
    }
    int get() const { return _fd; }
    int release() {
        int fd = _fd;
        _fd = -1;
        return fd;
    }

private:
    int _fd;
};

}  // namespace

std::string readBytes(const File& file) {
    FileDescriptor fd(::open(file.path().c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw fileError("cannot open file", file.path(), errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw fileError("cannot read file", file.path(), errno);
    if (S_ISDIR(info.st_mode)) throw fileError("cannot read file", file.path(), EISDIR);
    std::string bytes;
    // One byte more than the size, so that the read meeting the end finds room and the buffer is not
    // grown (moved) just before the end is seen.
    if (info.st_size > 0) bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) bytes.resize(bytes.size() + 65536);  // the file may have grown
        ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw fileError("cannot read file", file.path(), errno);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

FileBytes readBytesInParts(const File& file) {
    // Below this size a thread of its own does not pay.
    constexpr std::size_t kMinimumPartBytes = std::size_t{4} << 20;
    auto copyOf = [](const std::string& bytes) {
        FileBytes copy{std::make_unique_for_overwrite<char[]>(bytes.size()), bytes.size()};
        std::memcpy(copy.data.get(), bytes.data(), bytes.size());
        return copy;
    };
    FileDescriptor fd(::open(file.path().c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw fileError("cannot open file", file.path(), errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw fileError("cannot read file", file.path(), errno);
    if (!S_ISREG(info.st_mode)) return copyOf(readBytes(file));  // no size known beforehand
    const auto size = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
    const std::size_t parts = partsFor(size, kMinimumPartBytes);
    FileBytes bytes{std::make_unique_for_overwrite<char[]>(size), size};
    std::vector<int> errors(parts, 0);
    std::vector<char> shortened(parts, 0);
    forEachPart(size, parts, [&](std::size_t part, std::size_t begin, std::size_t end) {
        while (begin < end) {
            const ssize_t got = ::pread(fd.get(), bytes.data.get() + begin, end - begin, static_cast<off_t>(begin));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) errors[part] = errno;
            if (got <= 0) {
                shortened[part] = got == 0;
                return;
            }
            begin += static_cast<std::size_t>(got);
        }
    });
    for (const int error : errors) {
        if (error != 0) throw fileError("cannot read file", file.path(), error);
    }
    // A file that shrank or grew while it was read is read again as a whole, in one pass.
    char probe = 0;
    ssize_t beyond = 0;
    do {
        beyond = ::pread(fd.get(), &probe, 1, static_cast<off_t>(size));
    } while (beyond < 0 && errno == EINTR);
    if (beyond != 0 || std::find(shortened.begin(), shortened.end(), 1) != shortened.end()) {
        return copyOf(readBytes(file));
    }
    return bytes;
}

void writeBytesAtomically(const File& file, std::string_view bytes) {
    writeAtomically(file, [&](const ByteSink& sink) { sink(bytes); });
}

void writeAtomically(const File& file, const std::function<void(const ByteSink& sink)>& produce) {
    const std::string& target = file.path();
    std::string temporary = target + ".tmp-XXXXXX";
    int raw = ::mkstemp(temporary.data());
    if (raw < 0) throw fileError("cannot write file", target, errno);
    FileDescriptor fd(raw);
    auto fail = [&](int error) {
        ::unlink(temporary.c_str());
        return fileError("cannot write file", target, error);
    };
    // mkstemp creates the file readable by the owner only; exports are ordinary files.
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd.get(), 0666 & ~mask) != 0) throw fail(errno);
    const ByteSink sink = [&](std::string_view bytes) {
        std::size_t written = 0;
        while (written < bytes.size()) {
            ssize_t put = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
            if (put < 0) {
                if (errno == EINTR) continue;
                throw fail(errno);
            }
            written += static_cast<std::size_t>(put);
        }
    };
    try {
        produce(sink);
    } catch (...) {
        ::unlink(temporary.c_str());  // whatever failed, no half-written file stays behind
        throw;
    }
    if (::fsync(fd.get()) != 0) throw fail(errno);
    if (::close(fd.release()) != 0) throw fail(errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) throw fail(errno);
}

}  // namespace kelvo
