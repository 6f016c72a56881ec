#include "core/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/parallel.h"
#include "kelvo/error.h"

namespace kelvo {
namespace {

Error fileError(const char* what, const std::string& path, int error) {
    const ErrorCode code =
        std::string_view(what).starts_with("cannot write") ? ErrorCode::writeFailed : ErrorCode::unreadable;
    return Error(code, std::string(what) + " '" + path + "': " + std::strerror(error), path);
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

namespace {

// The file a path leads to when its symbolic links are followed; the path itself when it is no link
// (or names nothing). A relative link is read from the directory of the link.
std::string followLinks(const std::string& path) {
    constexpr int kMostLinks = 40;  // as the kernel allows in one path
    std::string current = path;
    for (int followed = 0; followed <= kMostLinks; ++followed) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::string next(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) + 256, '\0');
        const ssize_t length = ::readlink(current.c_str(), next.data(), next.size());
        if (length < 0) throw fileError("cannot write file", path, errno);
        if (static_cast<std::size_t>(length) == next.size()) continue;  // changed meanwhile: read again
        next.resize(static_cast<std::size_t>(length));
        current = next.starts_with('/') ? next : File(current).parentPath() + '/' + next;
    }
    throw fileError("cannot write file", path, ELOOP);
}

// Creates a new file beside `target` with a name no other file has. `mode` is reduced by the umask.
FileDescriptor createTemporary(const std::string& target, mode_t mode, std::string& temporary) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".tmp-%08x", static_cast<unsigned>(random()));
        temporary = target + suffix;
        FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd.get() >= 0 || errno != EEXIST) return FileDescriptor(fd.release());
    }
    return FileDescriptor(-1);
}

// Gives the new file the owner, group and permission bits of the one it replaces. Another owner or
// group can only be kept where the process may set them; the set-ID bits then go, as `cp -p` does.
int takeOver(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return errno;
    mode_t mode = old.st_mode & 07777;
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            mode &= ~mode_t{S_ISUID | S_ISGID};
            if (now.st_gid != old.st_gid) static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), old.st_gid));
        }
    }
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

// Renames without replacing a file that appeared meanwhile. File systems without RENAME_NOREPLACE
// get a hard link, which fails on an existing name too, and lose the temporary name.
int renameIfAbsent(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

void writeAll(int fd, std::string_view bytes, const std::function<std::runtime_error(int)>& fail) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw fail(errno);
        }
        written += static_cast<std::size_t>(put);
    }
}

}  // namespace

void writeBytesAtomically(const File& file, std::string_view bytes, IfExists ifExists) {
    writeAtomically(
        file, [&](const ByteSink& sink) { sink(bytes); }, ifExists);
}

void writeAtomically(const File& file, const std::function<void(const ByteSink& sink)>& produce, IfExists ifExists) {
    const std::string& named = file.path();
    struct stat old {};
    // A link counts as there, even one that leads nowhere.
    if (ifExists == IfExists::refuse && ::lstat(named.c_str(), &old) == 0) {
        throw fileError("cannot write file", named, EEXIST);
    }
    const std::string target = followLinks(named);
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) throw fileError("cannot write file", named, EISDIR);
    if (exists && !S_ISREG(old.st_mode)) {
        // A device or a pipe is not replaced by a file of the same name: it takes the text itself.
        FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (fd.get() < 0) throw fileError("cannot write file", named, errno);
        auto fail = [&](int error) { return fileError("cannot write file", named, error); };
        produce([&](std::string_view bytes) { writeAll(fd.get(), bytes, fail); });
        if (::close(fd.release()) != 0) throw fail(errno);
        return;
    }
    // Made private while the old file's bits are not yet on it; a new file gets 0666 less the umask
    // (or the directory's default ACL) from the system itself.
    std::string temporary;
    FileDescriptor fd = createTemporary(target, exists ? 0600 : 0666, temporary);
    if (fd.get() < 0) throw fileError("cannot write file", named, errno);
    auto fail = [&](int error) {
        ::unlink(temporary.c_str());
        return fileError("cannot write file", named, error);
    };
    if (exists) {
        if (const int error = takeOver(fd.get(), old); error != 0) throw fail(error);
    }
    try {
        produce([&](std::string_view bytes) { writeAll(fd.get(), bytes, fail); });
    } catch (...) {
        ::unlink(temporary.c_str());  // whatever failed, no half-written file stays behind
        throw;
    }
    if (::fsync(fd.get()) != 0) throw fail(errno);
    if (::close(fd.release()) != 0) throw fail(errno);
    if (ifExists == IfExists::refuse) {
        if (const int error = renameIfAbsent(temporary, target); error != 0) throw fail(error);
    } else if (::rename(temporary.c_str(), target.c_str()) != 0) {
        throw fail(errno);
    }
}

}  // namespace kelvo
