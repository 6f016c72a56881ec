// kelvo-export: reads workbooks (XLSX, XLSM, XLSB, XLS, ODS, CSV, TSV) and writes their sheets as
// TSV files, one workbook or many at once (-t DIR), for scripts and for checking the reader on any
// file.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kelvo/error.h"
#include "kelvo/file.h"
#include "kelvo/format.h"
#include "kelvo/read_options.h"
#include "kelvo/spreadsheet.h"
#include "kelvo/text.h"

namespace {

#ifdef __GLIBC__
// Delimited text becomes millions of small cells, allocated in one sweep, about six bytes of heap for
// each byte of text. Backed by 2 MB pages, that heap takes a fraction of the page faults, and of the
// unmapping when the process ends: a 90 MB CSV took 13-16% less time (medians of alternating runs). The
// workbook readers took longer with it (more time in the system), so they are left as they are.
// Only advice: nothing is touched, and without huge pages nothing changes. The block is taken from
// the top of the main heap and handed back at once; the thresholds set in main keep it there, so the
// cells read on this thread fill the advised pages.
void adviseHugePagesForDelimitedText(const std::string& path) {
    constexpr std::uintmax_t kSmallestFile = std::uintmax_t{8} << 20;
    constexpr std::uintmax_t kMostHeap = std::uintmax_t{768} << 20;  // below the trim threshold, with the top pad
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size < kSmallestFile) return;
    const auto bytes = static_cast<std::size_t>(std::min(size * 8, kMostHeap));
    void* block = std::malloc(bytes);
    if (block == nullptr) return;
    // Advice only: the heap is this program's, so its policy is set here, beside the mallopt calls.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    std::free(block);
}

bool isDelimitedTextName(const std::string& path) {
    const std::string extension = kelvo::getExtension(kelvo::File(path));
    return kelvo::equalsIgnoreCase(extension, "csv") || kelvo::equalsIgnoreCase(extension, "tsv");
}
#endif

// The background colours of a sheet in the shape of its TSV.
std::string backgroundTsv(const kelvo::Sheet& sheet) {
    std::string text;
    for (const kelvo::StyleRow& row : sheet.style) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) text += '\t';
            text += row[i].backgroundColor();
        }
        text += '\n';
    }
    return text;
}

// A mistake in the command line, reported as the parser's own: exit 2 with the help.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string file;
    // TARGET, or with -t the FILEs after the first.
    std::vector<std::string> more;
    std::optional<std::string> directory;
    std::optional<std::string> sheet;
    std::optional<std::string> format;
    std::optional<std::string> threads;
    bool list = false;
    bool toStdout = false;
    bool styles = false;
    bool noClobber = false;
    kelvo::ReadOptions read;
    bool keepGoing = false;
    bool quiet = false;
    bool asShown = false;
};

// One FILE to convert, and the TARGET its exports are named after.
struct Job {
    std::string file;
    std::optional<std::string> target;
};

// The separator --separator names: "tab", or one character as UTF-8; nothing for anything else.
std::optional<char32_t> separatorNamed(const std::string& name) {
    if (name == "tab") return U'\t';
    if (name.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(name[0]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (name.size() != length) return std::nullopt;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(name[i]) & 0x3F);
    return c;
}

constexpr const char* kStandardStream = "-";

// A failure to write standard output ends the run: nothing more can be shown.
struct StandardOutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes to standard output without a buffer of its own, so that each failure is seen with its cause
// (a full disk, an I/O error). A reader that went away ends the process with SIGPIPE, quietly, as a
// pipe to head expects; where SIGPIPE is ignored, the broken pipe is an error like the others.
void writeStandardOutput(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) throw StandardOutputError(std::string("cannot write to standard output: ") + std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

// The bytes of standard input, read whole: the workbook readers need all of a workbook at once.
std::vector<std::byte> readStandardInput() {
    std::vector<std::byte> bytes;
    std::size_t filled = 0;
    for (;;) {
        if (bytes.size() - filled < (std::size_t{1} << 16))
            bytes.resize(std::max<std::size_t>(bytes.size() * 2, 1 << 20));
        const ssize_t got = ::read(STDIN_FILENO, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw kelvo::Error(kelvo::ErrorCode::unreadable,
                               std::string("cannot read standard input: ") + std::strerror(errno), "standard input");
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

// The workbook file FILE names, bound to the format --format names or, without it, its extension says.
kelvo::Spreadsheet openWorkbook(const std::string& file, const Options& options, const kelvo::ReadOptions& reading,
                                bool adviseHeap) {
    const std::optional<kelvo::Format> format =
        options.format ? kelvo::formatOfExtension(*options.format) : std::optional<kelvo::Format>();
#ifdef __GLIBC__
    if (adviseHeap &&
        (format ? (*format == kelvo::Format::csv || *format == kelvo::Format::tsv) : isDelimitedTextName(file)))
        adviseHugePagesForDelimitedText(file);
#else
    (void)adviseHeap;
#endif
    // An extension that names no format is refused with the list of those read.
    if (format) return kelvo::Spreadsheet(kelvo::File(file), *format, reading);
    return kelvo::Spreadsheet(kelvo::File(file), reading);
}

// The workbook FILE names, read whole.
kelvo::Spreadsheet readWorkbook(const std::string& file, const Options& options, const kelvo::ReadOptions& reading,
                                bool adviseHeap) {
    if (file == kStandardStream) {
        const std::vector<std::byte> bytes = readStandardInput();
        return kelvo::Spreadsheet::fromBytes(bytes, *kelvo::formatOfExtension(*options.format), "standard input",
                                             reading);
    }
    kelvo::Spreadsheet workbook = openWorkbook(file, options, reading, adviseHeap);
    workbook.readSync();
    return workbook;
}

// The name of the sheet asked for: the one spelt exactly so, else the one that differs only in case.
std::string chooseSheet(const std::vector<std::string>& names, const std::string& asked) {
    if (std::find(names.begin(), names.end(), asked) != names.end()) return asked;
    std::vector<std::string> alike;
    for (const std::string& name : names) {
        if (kelvo::equalsIgnoreCase(name, asked)) alike.push_back(name);
    }
    if (alike.size() == 1) return alike.front();
    auto quoted = [](const std::vector<std::string>& list) {
        std::string text;
        for (const std::string& name : list) text += (text.empty() ? "'" : ", '") + name + "'";
        return text;
    };
    if (alike.size() > 1) {
        throw std::runtime_error("no sheet named '" + asked + "'; differing only in case: " + quoted(alike));
    }
    if (names.empty()) throw std::runtime_error("no sheet named '" + asked + "'; the workbook has no sheets");
    throw std::runtime_error("no sheet named '" + asked + "'; the sheets are " + quoted(names));
}

std::string stemOf(const std::string& file) {
    return file == kStandardStream ? "stdin" : kelvo::getName(kelvo::File(file), false);
}

// The file whose directory and stem name the exports (<stem>_<sheet>.tsv). An existing directory, or
// a TARGET ending in "/", receives the exports under the stem of FILE.
kelvo::File targetFile(const Job& job) {
    if (!job.target) return kelvo::File(std::filesystem::path(job.file).replace_extension(".tsv").string());
    const std::string& target = *job.target;
    if (target.ends_with('/')) return kelvo::File(target + stemOf(job.file) + ".tsv");
    std::error_code error;
    if (std::filesystem::is_directory(target, error)) return kelvo::File(target + "/" + stemOf(job.file) + ".tsv");
    return kelvo::File(target);
}

std::string exportPath(const kelvo::File& target, const std::string& sheet, const char* extension) {
    return target.parentPath() + kelvo::kPlatformPathSeparator + kelvo::getName(target, false) + "_" + sheet +
           extension;
}

// Makes the folder the exports go to, with any folder missing above it, and makes sure it takes new
// files: one clear error before any workbook is read.
void prepareFolder(const std::string& folder) {
    std::error_code error;
    if (std::filesystem::exists(folder, error) && !std::filesystem::is_directory(folder, error))
        throw std::runtime_error("'" + folder + "' is not a folder");
    std::filesystem::create_directories(folder, error);
    if (error) throw std::runtime_error("cannot create folder '" + folder + "': " + error.message());
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw std::runtime_error("cannot write to folder '" + folder + "': " + std::strerror(errno));
}

// What the run shows on standard output and standard error, from any of its threads, a line at a
// time. On a terminal, while a big file or several files are converted, a progress line stands at
// the bottom of standard error: it is taken away before any other line is shown, drawn again after,
// and erased at the end. It is drawn when a file starts or ends, and when the share of a file read
// passes another per cent (the library tells how far a reading has got); no thread is kept only to
// redraw it.
class Report {
public:
    void showProgress(std::size_t files) {
        _progress = true;
        _files = files;
    }

    // A line on standard output (the path of a file written). Throws StandardOutputError.
    void output(const std::string& line) {
        const std::lock_guard lock(_mutex);
        _erase();
        writeStandardOutput(line + '\n');
        _draw();
    }

    // A message on standard error, after "kelvo-export: ".
    void error(const std::string& message) {
        const std::lock_guard lock(_mutex);
        _erase();
        std::cerr << "kelvo-export: " << message << '\n';
        _draw();
    }

    void started(const std::string& file) {
        const std::lock_guard lock(_mutex);
        _converting.push_back(file == kStandardStream ? "standard input" : file);
        _draw();
    }

    void finished(const std::string& file) {
        const std::lock_guard lock(_mutex);
        const std::string name = file == kStandardStream ? "standard input" : file;
        if (auto at = std::find(_converting.begin(), _converting.end(), name); at != _converting.end())
            _converting.erase(at);
        _percents.erase(name);
        ++_done;
        _draw();
    }

    // Whether read() is worth telling: the progress line is shown.
    bool showsProgress() const { return _progress; }

    // How far the reading of `file` has got.
    void read(const std::string& file, std::uint64_t done, std::uint64_t total) {
        if (!_progress || total == 0) return;
        const auto percent = static_cast<unsigned>(std::min<std::uint64_t>(done, total) * 100 / total);
        const std::lock_guard lock(_mutex);
        const auto [at, added] = _percents.try_emplace(file, percent);
        if (!added && at->second == percent) return;
        at->second = percent;
        _draw();
    }

    // Takes the progress line away for good.
    void end() {
        const std::lock_guard lock(_mutex);
        _erase();
        _progress = false;
    }

private:
    void _erase() {
        if (!_shown) return;
        writeStandardError("\r\033[K");
        _shown = false;
    }

    void _draw() {
        if (!_progress) return;
        std::string line = "kelvo-export: ";
        if (_files > 1) line += std::to_string(_done) + " of " + std::to_string(_files) + " files done";
        if (!_converting.empty()) {
            line += _files > 1 ? "; converting " : "converting ";
            for (std::size_t i = 0; i < _converting.size(); ++i) {
                line += (i > 0 ? ", " : "") + _converting[i];
                if (const auto at = _percents.find(_converting[i]); at != _percents.end())
                    line += " (" + std::to_string(at->second) + "% read)";
            }
        }
        // A line longer than the terminal is wide would wrap, and the carriage return could not take
        // it away.
        winsize size{};
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && line.size() >= size.ws_col)
            line.resize(size.ws_col - 1);
        writeStandardError("\r\033[K" + line);
        _shown = true;
    }

    // Unbuffered, as std::cerr is: the line is seen at once.
    static void writeStandardError(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t put = ::write(STDERR_FILENO, bytes.data(), bytes.size());
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return;  // nothing more can be shown there
            bytes.remove_prefix(static_cast<std::size_t>(put));
        }
    }

    std::mutex _mutex;
    bool _progress = false;
    bool _shown = false;
    std::size_t _files = 0;
    std::size_t _done = 0;
    std::vector<std::string> _converting;
    std::map<std::string, unsigned> _percents;  // of the files converting, by name
};

// The paths the exports of the run have taken so far, with what was written to each: two files of
// one run never write to one path.
class ClaimedPaths {
public:
    // Claims the paths for `writers` (path -> what writes it), or throws naming a path some other
    // file has taken, claiming none.
    void claim(const std::map<std::string, std::string>& writers, const std::string& file) {
        const std::lock_guard lock(_mutex);
        for (const auto& [path, writer] : writers) {
            if (const auto earlier = _claimed.find(path); earlier != _claimed.end()) {
                throw std::runtime_error(earlier->second + " and " + writer + " of " + file +
                                         " would both be written to '" + path + "'; " + file + " was not written");
            }
        }
        for (const auto& [path, writer] : writers) _claimed.emplace(path, writer + " of " + file);
    }

private:
    std::mutex _mutex;
    std::map<std::string, std::string> _claimed;
};

// What the conversions of one run share. A workbook read is freed once converted, or kept to the
// end of the process when it is the run's only one.
struct Conversion {
    const Options& options;
    Report& report;
    ClaimedPaths& claimed;
    bool keepWorkbook = false;
};

// Claims the paths the exports of `names` take for this file, or throws before anything is written:
// two outputs on one path would leave only the later one (sheets "X" and "X.bg" with --styles both
// give <stem>_X.bg.tsv), and no two files of the run may write one path. Names that cannot be part
// of a file name are left to the writing, which refuses them.
void claimPaths(const Job& job, const Conversion& run, const kelvo::File& target,
                const std::vector<std::string>& names) {
    std::map<std::string, std::string> writers;
    for (const std::string& name : names) {
        if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) continue;
        for (const char* extension : {".tsv", ".bg.tsv"}) {
            const bool colours = std::string_view(extension) == ".bg.tsv";
            if (colours && !run.options.styles) continue;
            const std::string path = exportPath(target, name, extension);
            const std::string writer = (colours ? "the colours of sheet '" : "the TSV of sheet '") + name + "'";
            const auto [earlier, fresh] = writers.emplace(path, writer);
            if (!fresh) {
                throw std::runtime_error(earlier->second + " and " + writer + " would both be written to '" + path +
                                         "'; nothing was written");
            }
        }
    }
    run.claimed.claim(writers, job.file == kStandardStream ? "standard input" : job.file);
}

// An unnamed temporary file (gone when closed) that holds what standard output is to get once the
// whole workbook has been read.
struct Spool {
    struct Closer {
        void operator()(std::FILE* opened) const { std::fclose(opened); }
    };
    std::unique_ptr<std::FILE, Closer> file{open()};

    // In TMPDIR, as other tools put their temporary files, else where the C library puts them.
    static std::FILE* open() {
        const char* directory = std::getenv("TMPDIR");
        if (directory != nullptr && *directory != '\0') {
            const int fd = ::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (fd >= 0) {
                if (std::FILE* opened = ::fdopen(fd, "w+")) return opened;
                ::close(fd);
            }
        }
        return std::tmpfile();
    }

    void write(std::string_view bytes) {
        if (!file) throw std::runtime_error(std::string("cannot make a temporary file: ") + std::strerror(errno));
        if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
            throw std::runtime_error(std::string("cannot write a temporary file: ") + std::strerror(errno));
    }

    void copyToStandardOutput() {
        if (!file) return;
        if (std::fflush(file.get()) != 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
            throw std::runtime_error(std::string("cannot read a temporary file: ") + std::strerror(errno));
        std::string piece(std::size_t{1} << 20, '\0');
        while (const std::size_t got = std::fread(piece.data(), 1, piece.size(), file.get()))
            writeStandardOutput({piece.data(), got});
        if (std::ferror(file.get()))
            throw std::runtime_error(std::string("cannot read a temporary file: ") + std::strerror(errno));
    }
};

// Writes one sheet's exports with `write`: a failure is reported and gives 1, so that one sheet that
// cannot be written does not keep the other sheets from being written; a failure to write standard
// output ends the run.
int writeSheet(Report& report, const std::function<void()>& write) {
    try {
        write();
        return 0;
    } catch (const StandardOutputError&) {
        throw;
    } catch (const std::exception& failed) {
        report.error(failed.what());
        return 1;
    }
}

// Exports FILE's sheets as they are read (Spreadsheet::exportTsv), one sheet's TSV held at a time:
// the exports that need nothing but the sheets' TSV. Each sheet chosen is written to a temporary file
// as soon as it is read; only once the whole workbook has been read are they put in place (or
// standard output given the chosen one), so a file that fails part way leaves nothing behind, as
// when it is read whole first. Gives and throws as convertFile.
int exportAsRead(const Job& job, const Conversion& run, const kelvo::ReadOptions& reading, bool adviseHeap,
                 bool toStdout) {
    const Options& options = run.options;
    const kelvo::Spreadsheet workbook = openWorkbook(job.file, options, reading, adviseHeap);
    const std::optional<kelvo::File> target = toStdout ? std::nullopt : std::optional(targetFile(job));
    // Each sheet written, in order: its staged file, or (standard output) its spooled text, or why it
    // cannot be written.
    struct Written {
        std::string name;
        std::optional<kelvo::StagedWrite> staged;
        std::optional<Spool> spooled;
        std::string failure;
    };
    std::vector<Written> written;
    std::vector<std::string> names;
    bool exactSeen = false;
    bool alikeSeen = false;
    workbook.exportTsv([&](const std::string& name, const kelvo::Spreadsheet::TsvWriter& writeTsv) {
        names.push_back(name);
        if (options.sheet) {
            // The sheet spelt exactly so, else the first that differs only in case: the choice is made
            // once every name is known.
            const bool exact = name == *options.sheet;
            if (exactSeen || !(exact || (!alikeSeen && kelvo::equalsIgnoreCase(name, *options.sheet)))) return;
            (exact ? exactSeen : alikeSeen) = true;
        } else if (toStdout && !written.empty()) {
            return;  // standard output takes the first sheet
        }
        Written& sheet = written.emplace_back(Written{name, std::nullopt, std::nullopt, {}});
        if (toStdout) {
            sheet.spooled.emplace();
            writeTsv([&](std::string_view bytes) { sheet.spooled->write(bytes); });
            return;
        }
        try {
            sheet.staged.emplace(kelvo::Spreadsheet::tsvFileOf(*target, name), writeTsv);
        } catch (const std::exception& failed) {
            // One sheet that cannot be written does not keep the other sheets from being written.
            sheet.failure = failed.what();
        }
    });
    if (options.sheet) {
        const std::string chosen = chooseSheet(names, *options.sheet);
        std::erase_if(written, [&](const Written& sheet) { return sheet.name != chosen; });
    }
    if (toStdout) {
        if (!written.empty()) written.front().spooled->copyToStandardOutput();
        return 0;
    }
    std::vector<std::string> chosenNames;
    chosenNames.reserve(written.size());
    for (const Written& sheet : written) chosenNames.push_back(sheet.name);
    claimPaths(job, run, *target, chosenNames);
    int status = 0;
    for (Written& sheet : written) {
        status |= writeSheet(run.report, [&] {
            if (!sheet.failure.empty()) throw std::runtime_error(sheet.failure);
            sheet.staged->commit();
            run.report.output(sheet.staged->file().path());
        });
    }
    return status;
}

// Converts one FILE: reads it, chooses its sheets and writes them (or lists them, or writes one to
// standard output). Throws what keeps the file from being read or written; gives 1 when a sheet
// could not be written (the others are), else 0.
int convertFile(const Job& job, const Conversion& run, const kelvo::ReadOptions& reading, bool adviseHeap) {
    const Options& options = run.options;
    const bool toStdout =
        options.toStdout || job.target == kStandardStream || (job.file == kStandardStream && !job.target);
    if (job.file != kStandardStream && !options.list && !options.styles && !options.noClobber)
        return exportAsRead(job, run, reading, adviseHeap, toStdout);
    // Kept to the end of the process when it is the run's only workbook: freeing millions of cell
    // texts one by one would only delay its exit (see main).
    static std::optional<kelvo::Spreadsheet> kept;
    std::optional<kelvo::Spreadsheet> own;
    std::optional<kelvo::Spreadsheet>& holder = run.keepWorkbook ? kept : own;
    holder.emplace(readWorkbook(job.file, options, reading, adviseHeap));
    const kelvo::Spreadsheet& workbook = *holder;
    if (options.list) {
        std::string names;
        for (const std::string& name : workbook.getSheets()) names += name + '\n';
        writeStandardOutput(names);
        return 0;
    }
    const std::optional<std::string> chosen =
        options.sheet ? std::optional(chooseSheet(workbook.getSheets(), *options.sheet)) : std::nullopt;
    if (toStdout) {
        auto sheet = chosen ? workbook.getSheet(*chosen) : workbook.getFirstSheet();
        kelvo::Spreadsheet::writeTsv(*sheet, writeStandardOutput, reading.threads);
        return 0;
    }
    const kelvo::File target = targetFile(job);
    const std::vector<std::string> names = chosen ? std::vector{*chosen} : workbook.getSheets();
    claimPaths(job, run, target, names);
    if (options.noClobber) {
        // Checked before anything is written, so that a refusal leaves no part of the export behind.
        int found = 0;
        for (const std::string& name : names) {
            for (const char* extension : {".tsv", ".bg.tsv"}) {
                if (!options.styles && std::string_view(extension) == ".bg.tsv") continue;
                const std::string path = exportPath(target, name, extension);
                struct stat info {};
                if (::lstat(path.c_str(), &info) != 0) continue;
                run.report.error("'" + path + "' exists; --no-clobber leaves it as it is");
                ++found;
            }
        }
        if (found > 0) return 1;
    }
    const kelvo::IfExists ifExists = options.noClobber ? kelvo::IfExists::refuse : kelvo::IfExists::replace;
    int status = 0;
    for (const std::string& name : names) {
        status |= writeSheet(run.report, [&] {
            // writeSync refuses a sheet name that cannot be part of a file name, and always replaces;
            // the TSV of a harmless name is written here when a file that appeared meanwhile must stay.
            if (options.noClobber && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos) {
                const kelvo::File output(exportPath(target, name, ".tsv"));
                const kelvo::Sheet& sheet = *workbook.getSheet(name);
                kelvo::writeAtomically(
                    output,
                    [&](const kelvo::ByteSink& sink) { kelvo::Spreadsheet::writeTsv(sheet, sink, reading.threads); },
                    ifExists);
                run.report.output(output.path());
            } else {
                for (const kelvo::File& written : workbook.writeSync(name, target)) run.report.output(written.path());
            }
            if (options.styles) {
                const kelvo::File colours(exportPath(target, name, ".bg.tsv"));
                kelvo::writeBytesAtomically(colours, backgroundTsv(*workbook.getSheet(name)), ifExists);
                run.report.output(colours.path());
            }
        });
    }
    return status;
}

// The message of a failed file: its own, the file named first when the message does not name it
// and the run converts several.
std::string failureOf(const std::exception& error, const std::string& file, bool nameFile) {
    std::string message = error.what();
    const std::string name = file == kStandardStream ? "standard input" : file;
    if (!nameFile || message.find(name) != std::string::npos) return message;
    return name + ": " + message;
}

// Converts every job on up to `threads` threads: a file per thread, the threads of the cap shared
// out among the files converted at once. Without --keep-going the first file that fails stops the
// run once the files under way are done; with it every file is tried and a last line counts them.
int convertAll(const std::vector<Job>& jobs, const Options& options, unsigned threads, bool capped, Report& report) {
    const std::size_t workers = std::min<std::size_t>(jobs.size(), threads);
    const bool nameFile = options.directory || options.keepGoing;
    ClaimedPaths claimed;
    const Conversion run{options, report, claimed, jobs.size() == 1};
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> converted{0};
    std::atomic<std::size_t> failed{0};
    std::atomic<bool> stopping{false};
    std::mutex fatalMutex;
    std::exception_ptr fatal;
    auto work = [&](std::size_t worker) {
        kelvo::ReadOptions reading = options.read;
        if (options.asShown) reading.values = kelvo::CellValues::shown;
        // What is read otherwise than the file asks (a number format that cannot be read) is said once,
        // on standard error, between the progress lines.
        reading.warn = [&report](std::string_view message) { report.error(std::string(message)); };
        // Without a cap one file has every core, as the library gives them by default.
        if (capped || workers > 1) reading.threads = threads / workers + (worker < threads % workers ? 1 : 0);
        for (std::size_t k; !stopping.load() && (k = next.fetch_add(1)) < jobs.size();) {
            const Job& job = jobs[k];
            report.started(job.file);
            if (report.showsProgress() && job.file != kStandardStream) {
                reading.progress = [&report, &job](std::uint64_t done, std::uint64_t total) {
                    report.read(job.file, done, total);
                };
            }
            int status = 1;
            try {
                status = convertFile(job, run, reading, workers == 1);
            } catch (const StandardOutputError&) {
                // Nothing more can be shown: the run ends.
                const std::lock_guard lock(fatalMutex);
                if (!fatal) fatal = std::current_exception();
                stopping = true;
                return;
            } catch (const std::exception& error) {
                report.error(failureOf(error, job.file, nameFile));
            }
            report.finished(job.file);
            if (status == 0) {
                ++converted;
            } else {
                ++failed;
                if (!options.keepGoing) stopping = true;
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t worker = 1; worker < workers; ++worker) helpers.emplace_back(work, worker);
        work(0);
    }
    report.end();
    if (fatal) std::rethrow_exception(fatal);
    if (options.keepGoing) {
        const std::size_t done = converted.load();
        std::cerr << "kelvo-export: " << done << (done == 1 ? " file" : " files") << " converted, " << failed.load()
                  << " failed\n";
    }
    return failed.load() > 0 ? 1 : 0;
}

// The number of threads --threads or KELVO_THREADS gives: 1 to 1024, or 0 for every core.
unsigned parseThreads(const std::string& text, const std::string& origin) {
    constexpr unsigned kMostThreads = 1024;
    unsigned threads = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, threads);
    if (text.empty() || error != std::errc() || stop != end || threads > kMostThreads) {
        throw UsageError(origin + " takes a number of threads from 1 to " + std::to_string(kMostThreads) +
                         ", or 0 for all cores, not '" + text + "'");
    }
    return threads;
}

// Ends the use of standard output: what the parser printed (help, version) must reach it too, and a
// file system may tell of a failed write only when the file is closed.
int closeStandardOutput(int status) {
    std::cout.flush();
    int error = std::cout ? 0 : (errno != 0 ? errno : EIO);
    if (error == 0 && ::close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR) error = errno;
    if (error != 0) {
        std::cerr << "kelvo-export: cannot write to standard output: " << std::strerror(error) << '\n';
        status = 1;
    }
    std::cerr.flush();
    return status;
}

// Whether a single file is big enough to take a while: then it gets a progress line.
bool isBigFile(const std::string& file) {
    constexpr std::uintmax_t kBigFile = std::uintmax_t{8} << 20;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    return !error && size >= kBigFile;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // One run reads one workbook (or a few at once), converts it and ends. Much of what it frees is
    // soon asked for again (the inflated worksheet, then the sheet and its TSV); kept in the heap
    // instead of handed back to the system, that memory is not faulted in and zeroed a second time.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // Threads that fill a sheet allocate from heaps of their own, which grow a page at a time (a
    // system call each, tens of thousands for a large sheet) unless given room at their creation.
    mallopt(M_TOP_PAD, 64 << 20);
#endif
    // Each sheet of an export stays open in its temporary file (two descriptors) until the whole
    // workbook has been read: a workbook of a few hundred sheets would pass the usual soft limit.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    CLI::App app{
        "Reads an XLSX, XLSM, XLSB, XLS, ODS, CSV or TSV workbook and writes its sheets as TSV files.\n"
        "  kelvo-export [OPTIONS] FILE [TARGET]     one workbook\n"
        "  kelvo-export [OPTIONS] -t DIR FILE...    any number of workbooks, into DIR"};
    app.set_version_flag("-V,--version", std::string("kelvo-export ") + KELVO_VERSION);
    // Unknown options are named by main, not taken for a missing FILE.
    app.allow_extras();
    Options options;
    app.add_option("FILE", options.file, "the workbook to read; - reads standard input (with --format)")->required();
    app.add_option("TARGET", options.more,
                   "names the directory and stem of the exports: <stem>_<sheet>.tsv (default: FILE with the "
                   "extension .tsv); an existing directory or a name ending in / (made when missing) takes "
                   "<stem of FILE>_<sheet>.tsv; - writes to standard output. With -t: more FILEs");
    app.add_option("-t,--target-directory", options.directory,
                   "write the sheets of every FILE into DIR (made when missing) as <stem>_<sheet>.tsv")
        ->type_name("DIR");
    app.add_option("-s,--sheet", options.sheet, "only this sheet (spelt exactly, else ignoring case)");
    app.add_flag("-l,--list", options.list, "print the sheet names, one a line, and stop");
    app.add_flag("-o,--stdout", options.toStdout,
                 "write the TSV of one sheet (--sheet, or the first) to standard output; takes no TARGET");
    app.add_flag("--styles", options.styles, "also write <stem>_<sheet>.bg.tsv with the cells' background colours");
    app.add_flag("-n,--no-clobber", options.noClobber, "replace no existing file; exit 1 naming it, writing nothing");
    app.add_flag("-k,--keep-going", options.keepGoing,
                 "convert the other FILEs when one fails, report each failure and count them at the end");
    app.add_option("--threads", options.threads,
                   "use at most N threads (0: all cores, the default; 1: one core); several FILEs share them, "
                   "a file per thread. Without it, KELVO_THREADS is read")
        ->type_name("N");
    app.add_flag("-q,--quiet", options.quiet, "show no progress line");
    app.add_flag("--as-shown", options.asShown,
                 "write each cell as a spreadsheet program shows it: XLSX, XLSM, XLSB and XLS under the cell's "
                 "number format as Excel (en-US) shows it, ODS as the file's own cell text; CSV and TSV as read");
    app.add_flag("--skip-hidden", options.read.skipHidden,
                 "leave out hidden sheets (also from --list), hidden rows (filtered ones too) and hidden columns");
    app.add_flag("--fill-merged", options.read.fillMerged,
                 "give every cell of a merged range the value and colours of its top-left cell");
    const std::vector<std::string> extensions = kelvo::Spreadsheet::getSupportedFileExtensions();
    std::string formats;
    for (const std::string& extension : extensions) formats += (formats.empty() ? "" : "|") + extension;
    app.add_option("--format", options.format, "read FILE as this format whatever its name: " + formats)
        ->check(CLI::IsMember(extensions, CLI::ignore_case));
    std::optional<std::string> separator;
    app.add_option("--encoding", options.read.encoding,
                   "read CSV and TSV text in this encoding (windows-1252, iso-8859-15, utf-16, shift_jis...); "
                   "without it UTF-8, or UTF-16 or UTF-32 where the text begins with a byte-order mark")
        ->option_text("NAME");
    app.add_option("--separator", separator,
                   "split CSV and TSV lines at this character (',' ';' tab '|' or another ASCII character but the "
                   "quote), with quoted fields over several lines, instead of guessing the separator")
        ->option_text("CHAR");
    app.footer(
        "Cell texts are cleaned: a line feed becomes &hrt, a tab &tab;, runs of spaces one space, both ends trimmed.\n"
        "Numbers are written as stored, not as shown (42, 42.0, 0.125, 1e+21); dates as 2023-03-15T00:00:00.000;\n"
        "with --as-shown as the sheet shows them (0.5 under 0% is 50%, a date under d-mmm-yy 15-Mar-23).\n"
        "With standard error on a terminal, a line shows the files done while a big file or several are converted.");
    auto usageError = [&](const std::string& message) {
        std::cerr << "kelvo-export: " << message << "\n\n" << app.help();
        return 2;
    };
    // An option the parser does not know, as the user wrote it.
    auto unknownOption = [&]() -> std::optional<std::string> {
        for (const std::string& extra : app.remaining()) {
            if (extra.size() > 1 && extra.front() == '-') return extra.substr(0, extra.find('='));
        }
        return std::nullopt;
    };
    unsigned threads = 0;
    try {
        try {
            app.parse(argc, argv);
        } catch (const CLI::ParseError& e) {
            // A missing FILE is what an unknown option leaves behind; the option is what to name.
            if (const CLI::Success* help = dynamic_cast<const CLI::Success*>(&e); help == nullptr) {
                if (const std::optional<std::string> unknown = unknownOption())
                    throw UsageError("unknown option " + *unknown);
            }
            throw;
        }
        if (const std::optional<std::string> unknown = unknownOption()) throw UsageError("unknown option " + *unknown);
        if (!app.remaining().empty()) throw UsageError("unexpected argument '" + app.remaining().front() + "'");
        if (!options.directory && options.more.size() > 1) {
            throw UsageError(
                "FILE and TARGET take two arguments; to convert several files, name the folder with -t DIR: "
                "kelvo-export -t DIR FILE...");
        }
        if (options.directory && (options.toStdout || options.list)) {
            throw UsageError(std::string(options.list ? "--list" : "--stdout") +
                             " writes no files and takes no -t DIR");
        }
        const bool readsStandardInput =
            options.file == kStandardStream || (options.directory && std::find(options.more.begin(), options.more.end(),
                                                                               kStandardStream) != options.more.end());
        if (readsStandardInput && !options.format) {
            throw UsageError("FILE - (standard input) needs --format " + formats);
        }
        const std::optional<std::string> target =
            options.directory || options.more.empty() ? std::nullopt : std::optional(options.more.front());
        if (options.toStdout && target && *target != kStandardStream) {
            throw UsageError("--stdout writes to standard output and takes no TARGET");
        }
        if (separator) {
            const std::optional<char32_t> named = separatorNamed(*separator);
            if (!named) throw UsageError("--separator takes one character or tab, not '" + *separator + "'");
            options.read.separator = *named;
        }
        if (const std::string problem = kelvo::readOptionsProblem(options.read); !problem.empty()) {
            throw UsageError(problem);
        }
        if (options.styles && (options.toStdout || target == kStandardStream ||
                               (options.file == kStandardStream && !target && !options.directory))) {
            throw UsageError("--styles writes files beside the TSV; it cannot go with standard output");
        }
        if (options.threads) {
            threads = parseThreads(*options.threads, "--threads");
        } else if (const char* variable = std::getenv("KELVO_THREADS"); variable != nullptr && *variable != '\0') {
            threads = parseThreads(variable, "KELVO_THREADS");
        }
    } catch (const CLI::CallForHelp& e) {
        return closeStandardOutput(app.exit(e));
    } catch (const CLI::CallForVersion& e) {
        return closeStandardOutput(app.exit(e));
    } catch (const CLI::ParseError& e) {
        return usageError(e.what());
    } catch (const UsageError& e) {
        return usageError(e.what());
    }
    std::vector<Job> jobs;
    if (options.directory) {
        const std::string folder = *options.directory;
        const std::string into = folder.ends_with('/') ? folder : folder + '/';
        jobs.push_back({options.file, into});
        for (const std::string& file : options.more) jobs.push_back({file, into});
    } else {
        jobs.push_back({options.file, options.more.empty() ? std::nullopt : std::optional(options.more.front())});
    }
    Report report;
    int status = 1;
    try {
        if (options.directory) {
            // Two files of one stem would write the same exports: refused before anything is read.
            std::map<std::string, std::string> stems;
            for (const Job& job : jobs) {
                const auto [earlier, fresh] = stems.emplace(stemOf(job.file), job.file);
                if (!fresh) {
                    throw std::runtime_error(earlier->second + " and " + job.file + " would both be exported as '" +
                                             *job.target + earlier->first + "_<sheet>.tsv'; nothing was written");
                }
            }
            prepareFolder(*options.directory);
        } else if (jobs.front().target && jobs.front().target->ends_with('/') && !options.list && !options.toStdout) {
            prepareFolder(*jobs.front().target);
        }
        const bool capped = threads > 0;
        if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
        // The progress line shares the terminal with nothing but the list of files written.
        if (!options.quiet && ::isatty(STDERR_FILENO) == 1 && !options.list && !options.toStdout &&
            !(jobs.size() == 1 && jobs.front().target == kStandardStream) &&
            (jobs.size() > 1 || isBigFile(jobs.front().file)))
            report.showProgress(jobs.size());
        status = convertAll(jobs, options, threads, capped, report);
    } catch (const std::exception& error) {
        report.error(error.what());
    }
    // Ends without running destructors: the workbook read is released with the process at once.
    std::_Exit(closeStandardOutput(status));
}
