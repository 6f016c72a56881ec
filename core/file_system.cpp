#include "core/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/parallel.h"
#include "core/path.h"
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
                shortened[part] = got == 0 ? 1 : 0;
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

// The mappings a shortened file could make fault: a read past the file's new end raises SIGBUS, which
// would end the process. The handler puts zero pages in place of what is gone and marks the mapping;
// its owner reports the change once the reading ends.
struct GuardedMapping {
    std::atomic<const char*> start{nullptr};
    std::atomic<std::size_t> size{0};
    std::atomic<bool> shortened{false};
};
constexpr std::size_t kGuardedMappings = 64;
GuardedMapping gMappings[kGuardedMappings];
struct sigaction gPreviousBusAction {};

void onBusError(int, siginfo_t* info, void*) {
    const auto* at = static_cast<const char*>(info->si_addr);
    for (GuardedMapping& mapping : gMappings) {
        const char* start = mapping.start.load(std::memory_order_acquire);
        const std::size_t size = mapping.size.load(std::memory_order_acquire);
        if (start == nullptr || at < start || at >= start + size) continue;
        const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        auto* page = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(at) & ~(pageSize - 1));
        const auto rest = static_cast<std::size_t>(start + size - page);
        if (::mmap(page, rest, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            mapping.shortened.store(true, std::memory_order_release);
            return;
        }
        break;
    }
    // Not a fault of a guarded mapping: the action there was before takes it when the access is tried
    // again on return.
    ::sigaction(SIGBUS, &gPreviousBusAction, nullptr);
}

GuardedMapping* guardMapping(const char* start, std::size_t size) {
    static std::once_flag installed;
    static bool guarding = false;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = &onBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        guarding = ::sigaction(SIGBUS, &action, &gPreviousBusAction) == 0;
    });
    if (!guarding) return nullptr;
    static std::mutex slots;
    const std::lock_guard lock(slots);
    for (GuardedMapping& mapping : gMappings) {
        if (mapping.start.load(std::memory_order_acquire) != nullptr) continue;
        // The handler reads the start first: the size and mark are in place before it.
        mapping.size.store(size, std::memory_order_release);
        mapping.shortened.store(false, std::memory_order_release);
        mapping.start.store(start, std::memory_order_release);
        return &mapping;
    }
    return nullptr;
}

}  // namespace

MappedFile::MappedFile(const File& file) : _path(file.path()) {
    FileDescriptor fd(::open(file.path().c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw fileError("cannot open file", file.path(), errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw fileError("cannot read file", file.path(), errno);
    if (S_ISDIR(info.st_mode)) throw fileError("cannot read file", file.path(), EISDIR);
    const auto size = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
    if (S_ISREG(info.st_mode) && size > 0) {
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (mapped != MAP_FAILED) {
            _data = static_cast<const char*>(mapped);
            _size = size;
            _guard = guardMapping(_data, _size);
            if (_guard != nullptr) return;
            // Unguarded, a file shortened meanwhile would end the process: it is read whole instead.
            ::munmap(mapped, size);
            _data = nullptr;
            _size = 0;
        }
    }
    // Not a regular file, or one the system will not map: read whole.
    _read = readBytesInParts(file);
    _data = _read.data.get();
    _size = _read.size;
}

MappedFile::~MappedFile() {
    if (_guard == nullptr) return;
    static_cast<GuardedMapping*>(_guard)->start.store(nullptr, std::memory_order_release);
    ::munmap(const_cast<char*>(_data), _size);
}

void MappedFile::checkUnchanged() const {
    if (_guard != nullptr && static_cast<GuardedMapping*>(_guard)->shortened.load(std::memory_order_acquire)) {
        throw Error(ErrorCode::unreadable, _path + " was shortened while it was read; read it again once it is whole",
                    _path);
    }
}

ScratchFile::~ScratchFile() {
    if (_fd >= 0) ::close(_fd);
}

void ScratchFile::append(std::string_view bytes) {
    if (_fd < 0) {
        const char* temporary = std::getenv("TMPDIR");
        _directory = temporary != nullptr && *temporary != '\0' ? temporary : "/tmp";
        _fd = ::open(_directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            // A file system without unnamed files: a named one, unlinked at once.
            std::string path = _directory + "/.kelvo-scratch-XXXXXX";
            _fd = ::mkostemp(path.data(), O_CLOEXEC);
            if (_fd >= 0) ::unlink(path.c_str());
        }
        if (_fd < 0) throw fileError("cannot write a scratch file in", _directory, errno);
    }
    while (!bytes.empty()) {
        const ssize_t put = ::pwrite(_fd, bytes.data(), bytes.size(), static_cast<off_t>(_size));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw fileError("cannot write a scratch file in", _directory, put < 0 ? errno : ENOSPC);
        bytes.remove_prefix(static_cast<std::size_t>(put));
        _size += static_cast<std::size_t>(put);
    }
}

void ScratchFile::read(std::size_t offset, char* buffer, std::size_t size) const {
    while (size > 0) {
        const ssize_t got = ::pread(_fd, buffer, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw fileError("cannot read a scratch file in", _directory, got < 0 ? errno : EIO);
        buffer += got;
        offset += static_cast<std::size_t>(got);
        size -= static_cast<std::size_t>(got);
    }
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

// Temporary files are named ".<name>.kelvo-XXXXXX": hidden, and known as the temporary of <name> to a
// later write of the same file, which removes one that a killed process left. A name too long for
// that keeps as much of itself as fits, followed by "~" and a hash of the whole name, so that the
// temporary fits the directory's limit and still belongs to one name.
constexpr std::string_view kTemporaryMark = ".kelvo-";
constexpr std::size_t kRandomLength = 6;
constexpr std::string_view kRandomAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string temporaryStem(std::string_view name, long nameMax) {
    std::string stem = "." + std::string(name);
    const std::size_t limit = static_cast<std::size_t>(nameMax > 0 ? nameMax : 255);
    if (stem.size() + kTemporaryMark.size() + kRandomLength <= limit) return stem;
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    char tail[16];
    std::snprintf(tail, sizeof tail, "~%08x", static_cast<unsigned>(hash));
    std::size_t keep = limit - std::min(limit, std::strlen(tail) + kTemporaryMark.size() + kRandomLength);
    // Cut between characters, not inside one.
    while (keep > 1 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem.resize(std::max<std::size_t>(keep, 1));
    return stem + tail;
}

bool isTemporaryOf(std::string_view entry, std::string_view stem) {
    if (!entry.starts_with(stem)) return false;
    entry.remove_prefix(stem.size());
    if (!entry.starts_with(kTemporaryMark)) return false;
    entry.remove_prefix(kTemporaryMark.size());
    return entry.size() == kRandomLength && entry.find_first_not_of(kRandomAlphabet) == std::string_view::npos;
}

// The temporaries of writes in progress, for the signal handler: fixed slots filled before the signal
// may need them, since the handler may not allocate. A write that finds every slot taken goes
// unrecorded; a later write of its file removes what a signal leaves of it.
struct PendingTemporary {
    std::atomic<int> state{0};  // kFree, kFilling (being written by its owner), kSet
    int directory = -1;
    pid_t process = 0;  // a forked child does not remove its parent's files
    char name[NAME_MAX + 1] = {};
};
enum : int { kFree, kFilling, kSet };
PendingTemporary gPending[32];
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void removePendingTemporariesAndRaise(int signal) {
    const int saved = errno;
    const pid_t self = ::getpid();
    for (PendingTemporary& slot : gPending) {
        if (slot.state.load(std::memory_order_acquire) == kSet && slot.process == self) {
            ::unlinkat(slot.directory, slot.name, 0);
        }
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);  // delivered, with its default action, once the handler returns
    errno = saved;
}

// SIGINT and SIGTERM remove the temporaries of the writes in progress. The handler is set once, and
// only for a signal that still has its default action: a program that handles the signal itself (or
// ignores it) keeps its own handling, and a temporary its ending leaves is removed by the next write of
// the same file.
void handleEndingSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int signal : {SIGINT, SIGTERM}) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
                current.sa_handler != SIG_DFL) {
                continue;
            }
            struct sigaction handler {};
            handler.sa_handler = removePendingTemporariesAndRaise;
            sigemptyset(&handler.sa_mask);
            sigaddset(&handler.sa_mask, SIGINT);
            sigaddset(&handler.sa_mask, SIGTERM);
            ::sigaction(signal, &handler, nullptr);
        }
    });
}

// Records a temporary for the signal handler while it exists.
class PendingRecord {
public:
    PendingRecord(int directory, const std::string& name) {
        if (name.size() > NAME_MAX) return;
        for (PendingTemporary& slot : gPending) {
            int expected = kFree;
            if (!slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
            slot.directory = directory;
            slot.process = ::getpid();
            std::memcpy(slot.name, name.c_str(), name.size() + 1);
            slot.state.store(kSet, std::memory_order_release);
            _slot = &slot;
            return;
        }
    }
    PendingRecord(const PendingRecord&) = delete;
    PendingRecord& operator=(const PendingRecord&) = delete;
    ~PendingRecord() { release(); }
    void release() {
        if (_slot != nullptr) _slot->state.store(kFree, std::memory_order_release);
        _slot = nullptr;
    }

private:
    PendingTemporary* _slot = nullptr;
};

// Creates a new file in the directory with a temporary name for `name` that no other file has, and
// holds a lock on it while it is written, which tells a live temporary from one whose writer is gone.
// `mode` is reduced by the umask.
FileDescriptor createTemporary(int directory, const std::string& stem, mode_t mode, std::string& temporary) {
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, kRandomAlphabet.size() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = stem;
        temporary += kTemporaryMark;
        for (std::size_t i = 0; i < kRandomLength; ++i) temporary += kRandomAlphabet[pick(random)];
        FileDescriptor fd(::openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd.get() < 0 && errno == EEXIST) continue;
        if (fd.get() < 0) return FileDescriptor(-1);
        // Without locks here, nothing is taken for stale either.
        if (::flock(fd.get(), LOCK_EX) != 0) return FileDescriptor(fd.release());
        // A later write may have taken it for stale before the lock was held, and removed it.
        struct stat mine {
        }, named{};
        if (::fstat(fd.get(), &mine) == 0 &&
            ::fstatat(directory, temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && mine.st_ino == named.st_ino &&
            mine.st_dev == named.st_dev) {
            return FileDescriptor(fd.release());
        }
    }
    errno = EEXIST;
    return FileDescriptor(-1);
}

// Removes the temporaries of `stem` whose writer is gone: no process holds their lock.
void removeStaleTemporaries(int directory, std::string_view stem) {
    const int listed = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* entries = ::fdopendir(listed);
    if (entries == nullptr) {
        ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (!isTemporaryOf(entry->d_name, stem)) continue;
        FileDescriptor fd(::openat(directory, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held {
        }, named{};
        if (fd.get() < 0 || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // being written
        if (::fstatat(directory, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == held.st_ino &&
            named.st_dev == held.st_dev) {
            ::unlinkat(directory, entry->d_name, 0);
        }
    }
    ::closedir(entries);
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

// Whether the process may replace the file. A user gets the system's answer. Root may write any file,
// so for root a file without any write bit counts as protected: someone made it read-only on purpose.
bool mayReplace(const std::string& path, const struct stat& info) {
    if (::geteuid() == 0) return (info.st_mode & 0222) != 0;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno != EACCES;
}

// Renames without replacing a file that appeared meanwhile. File systems without RENAME_NOREPLACE
// get a hard link, which fails on an existing name too, and lose the temporary name.
int renameIfAbsent(int directory, const std::string& from, const std::string& to) {
    if (::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    if (::linkat(directory, from.c_str(), directory, to.c_str(), 0) != 0) return errno;
    ::unlinkat(directory, from.c_str(), 0);
    return 0;
}

void writeAll(int fd, std::string_view bytes, const std::function<Error(int)>& fail) {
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

// What a staged write holds until it is committed: the temporary, open and so locked, in its
// directory, which is held open too.
struct StagedWrite::Pending {
    Pending(int directoryFd, std::string temporaryName, int fd)
        : directory(directoryFd), temporary(std::move(temporaryName)), file(fd) {}

    std::string named;  // the path as the caller gave it, for messages
    std::string name;   // the final name in the directory
    std::string stem;
    IfExists ifExists = IfExists::replace;
    FileDescriptor directory;
    std::string temporary;
    FileDescriptor file;
    std::optional<PendingRecord> recorded;
};

StagedWrite::StagedWrite(const File& file, const std::function<void(const ByteSink& sink)>& produce, IfExists ifExists)
    : _file(file) {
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
        // A device or a pipe is not replaced by a file of the same name: it takes the text itself, now.
        FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (fd.get() < 0) throw fileError("cannot write file", named, errno);
        auto fail = [&](int error) { return fileError("cannot write file", named, error); };
        produce([&](std::string_view bytes) { writeAll(fd.get(), bytes, fail); });
        if (::close(fd.release()) != 0) throw fail(errno);
        return;
    }
    if (exists && !mayReplace(target, old)) throw fileError("cannot write file", named, EACCES);
    // The directory is held open: the temporary is made, renamed and removed in it, and it is synced
    // once the new name is in it. One that may be searched but not read is only used for names.
    const File targetFile(target);
    int opened = ::open(targetFile.parentPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0 && errno == EACCES)
        opened = ::open(targetFile.parentPath().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    FileDescriptor directory(opened);
    if (directory.get() < 0) throw fileError("cannot write file", named, errno);
    const std::string name = getName(targetFile, /*withExtension=*/true);
    const std::string stem = temporaryStem(name, ::fpathconf(directory.get(), _PC_NAME_MAX));
    handleEndingSignals();
    // Made private while the old file's bits are not yet on it; a new file gets 0666 less the umask
    // (or the directory's default ACL) from the system itself.
    std::string temporary;
    // SIGINT and SIGTERM wait while the temporary is made and recorded: one that came between the two
    // would find a file the handler does not know of.
    sigset_t ending;
    sigset_t previous;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &ending, &previous);
    FileDescriptor fd = createTemporary(directory.get(), stem, exists ? 0600 : 0666, temporary);
    const int created = fd.get() < 0 ? errno : 0;
    std::unique_ptr<Pending> pending;
    if (created == 0) {
        pending = std::make_unique<Pending>(directory.release(), std::move(temporary), fd.release());
        pending->recorded.emplace(pending->directory.get(), pending->temporary);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (created != 0) throw fileError("cannot write file", named, created);
    pending->named = named;
    pending->name = name;
    pending->stem = stem;
    pending->ifExists = ifExists;
    const int dir = pending->directory.get();
    const std::string& temporaryName = pending->temporary;
    auto fail = [&](int error) {
        ::unlinkat(dir, temporaryName.c_str(), 0);
        return fileError("cannot write file", named, error);
    };
    if (exists) {
        if (const int error = takeOver(pending->file.get(), old); error != 0) throw fail(error);
    }
    try {
        produce([&](std::string_view bytes) { writeAll(pending->file.get(), bytes, fail); });
    } catch (...) {
        ::unlinkat(dir, temporaryName.c_str(), 0);  // whatever failed, no half-written file stays behind
        throw;
    }
    if (::fsync(pending->file.get()) != 0) throw fail(errno);
    _pending = std::move(pending);
}

StagedWrite::StagedWrite(StagedWrite&&) noexcept = default;
StagedWrite& StagedWrite::operator=(StagedWrite&& other) noexcept {
    if (this != &other) {
        discard();
        _file = std::move(other._file);
        _pending = std::move(other._pending);
    }
    return *this;
}

StagedWrite::~StagedWrite() { discard(); }

void StagedWrite::discard() noexcept {
    if (!_pending) return;
    ::unlinkat(_pending->directory.get(), _pending->temporary.c_str(), 0);
    _pending.reset();
}

void StagedWrite::commit() {
    if (!_pending) return;
    const std::unique_ptr<Pending> pending = std::move(_pending);
    const int directory = pending->directory.get();
    const std::string& named = pending->named;
    auto fail = [&](int error) {
        ::unlinkat(directory, pending->temporary.c_str(), 0);
        return fileError("cannot write file", named, error);
    };
    // The file stays open, and so locked, until it has its name: until then it is a live temporary.
    if (pending->ifExists == IfExists::refuse) {
        if (const int error = renameIfAbsent(directory, pending->temporary, pending->name); error != 0)
            throw fail(error);
    } else if (::renameat(directory, pending->temporary.c_str(), directory, pending->name.c_str()) != 0) {
        throw fail(errno);
    }
    pending->recorded.reset();
    if (::close(pending->file.release()) != 0) throw fileError("cannot write file", named, errno);
    // Without this a crash soon after could lose the new name, and with it the text. A directory that
    // cannot be synced (opened for names only, or on a file system without it) is left as it is.
    if (::fsync(directory) != 0 && errno != EBADF && errno != EINVAL) {
        throw fileError("cannot write file", named, errno);
    }
    removeStaleTemporaries(directory, pending->stem);
}

void writeAtomically(const File& file, const std::function<void(const ByteSink& sink)>& produce, IfExists ifExists) {
    StagedWrite(file, produce, ifExists).commit();
}

}  // namespace kelvo
