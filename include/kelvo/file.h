#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kelvo {

// A file named by its path text. Kept as the text it was given: no normalisation, so the path
// helpers see exactly what the caller wrote.
class File {
public:
    File() = default;
    explicit File(std::string path) : _path(std::move(path)) {}

    const std::string& path() const noexcept { return _path; }

    // The directory part by the platform's path rules; "." when the path has none.
    std::string parentPath() const;

    friend bool operator==(const File&, const File&) = default;

private:
    std::string _path;
};

// Receives the bytes of a text piece by piece, in order.
using ByteSink = std::function<void(std::string_view bytes)>;

// The separator of this platform's paths.
inline constexpr char kPlatformPathSeparator = '/';

// The last piece of the path by the platform's path rules (what std::filesystem calls the file name);
// without its extension when asked.
std::string getName(const File& file, bool withExtension = true);

// The text after the last "." of the name; "" when the name holds no ".".
std::string getExtension(const File& file);

// directory + platform separator + the file's path, joined as they are.
File withParent(const File& file, const std::string& directory);

// What a write does when the file is there already.
enum class IfExists {
    replace,  // the new text takes its place
    refuse,   // nothing is written; the error names the file
};

// Writes the bytes to a temporary file beside the target and renames it over the target once the
// whole text is on disk, so a failed write never leaves a truncated file or destroys the old one.
// A replaced file keeps its permission bits, and its owner and group where the process may set them
// (the set-user-ID and set-group-ID bits only with both). A symbolic link stays: the file it leads to
// is replaced, by a temporary file in that file's directory. A new file gets 0666 less the umask.
// An existing file that is not a regular one (a device, a pipe) is written into as it is. Failures
// are kelvo::Error writeFailed, naming the file.
void writeBytesAtomically(const File& file, std::string_view bytes, IfExists ifExists = IfExists::replace);

// As writeBytesAtomically, for a text that `produce` hands to the sink piece by piece, so that it is
// never held whole. When `produce` throws, the target is left as it was and the error passes on.
void writeAtomically(const File& file, const std::function<void(const ByteSink& sink)>& produce,
                     IfExists ifExists = IfExists::replace);

// A replacement of a file written in full now and put in place by commit(), so that several files
// can be replaced together once every one is written: what writeAtomically does, in two steps. The
// text goes to a temporary file beside the target (kept open, and so known as live, until it is
// committed or discarded); commit() gives it the target's name. Destroyed or discarded uncommitted, the
// temporary is removed and the target stays as it was. An existing file that is not a regular one (a
// device, a pipe) is written into at once, and commit() has nothing left to do. Failures are
// kelvo::Error writeFailed, naming the file; each staged write holds two open file descriptors.
class StagedWrite {
public:
    StagedWrite(const File& file, const std::function<void(const ByteSink& sink)>& produce,
                IfExists ifExists = IfExists::replace);
    StagedWrite(StagedWrite&&) noexcept;
    StagedWrite& operator=(StagedWrite&&) noexcept;
    StagedWrite(const StagedWrite&) = delete;
    StagedWrite& operator=(const StagedWrite&) = delete;
    ~StagedWrite();

    void commit();
    void discard() noexcept;
    const File& file() const noexcept { return _file; }

private:
    struct Pending;
    File _file;
    std::unique_ptr<Pending> _pending;
};

}  // namespace kelvo
