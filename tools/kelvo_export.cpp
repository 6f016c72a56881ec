// kelvo-export: reads a workbook and writes its sheets as TSV files, for scripts and for checking
// the reader on any file.
#include <sys/mman.h>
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
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/error.h"
#include "kelvo/file.h"
#include "kelvo/format.h"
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

// Leaves the error message of the workbook model as it is and adds what it does not say.
struct ErrorWithHint : std::runtime_error {
    ErrorWithHint(const std::string& message, std::string line) : std::runtime_error(message), hint(std::move(line)) {}
    std::string hint;
};

struct Options {
    std::string file;
    std::optional<std::string> target;
    std::optional<std::string> sheet;
    std::optional<std::string> format;
    bool list = false;
    bool toStdout = false;
    bool styles = false;
    bool noClobber = false;
    bool skipHidden = false;
    bool fillMerged = false;
};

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

// "kelvo-export reads .xlsx, .xlsm, .ods, .csv and .tsv files", from the library's own list.
std::string formatsRead() {
    const std::vector<std::string> extensions = kelvo::Spreadsheet::getSupportedFileExtensions();
    std::string line = "kelvo-export reads ";
    for (std::size_t i = 0; i < extensions.size(); ++i) {
        if (i > 0) line += i + 1 == extensions.size() ? " and " : ", ";
        line += "." + extensions[i];
    }
    return line + " files";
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

// The workbook FILE names, read in the format --format names or, without it, its extension says.
kelvo::Spreadsheet readWorkbook(const Options& options) {
    const std::optional<kelvo::Format> format =
        options.format ? kelvo::formatOfExtension(*options.format) : std::optional<kelvo::Format>();
    kelvo::ReadOptions reading;
    reading.skipHidden = options.skipHidden;
    reading.fillMerged = options.fillMerged;
    if (options.file == kStandardStream) {
        const std::vector<std::byte> bytes = readStandardInput();
        return kelvo::Spreadsheet::fromBytes(bytes, *format, "standard input", reading);
    }
#ifdef __GLIBC__
    if (format ? (*format == kelvo::Format::csv || *format == kelvo::Format::tsv) : isDelimitedTextName(options.file))
        adviseHugePagesForDelimitedText(options.file);
#endif
    std::optional<kelvo::Spreadsheet> workbook;
    if (format) {
        workbook.emplace(kelvo::File(options.file), *format, reading);
    } else {
        try {
            workbook.emplace(kelvo::File(options.file), reading);
        } catch (const kelvo::Error& refused) {
            if (refused.code() != kelvo::ErrorCode::unsupportedFormat) throw;
            throw ErrorWithHint(refused.what(), formatsRead());
        }
    }
    workbook->readSync();
    return std::move(*workbook);
}

// The name of the sheet asked for: the one spelt exactly so, else the one that differs only in case.
std::string chooseSheet(const kelvo::Spreadsheet& workbook, const std::string& asked) {
    const std::vector<std::string> names = workbook.getSheets();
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

// The file whose directory and stem name the exports (<stem>_<sheet>.tsv). An existing directory, or
// a TARGET ending in "/", receives the exports under the stem of FILE.
kelvo::File targetFile(const Options& options) {
    const std::string stem =
        options.file == kStandardStream ? "stdin" : kelvo::getName(kelvo::File(options.file), false);
    if (!options.target) return kelvo::File(std::filesystem::path(options.file).replace_extension(".tsv").string());
    const std::string& target = *options.target;
    if (target.ends_with('/')) return kelvo::File(target + stem + ".tsv");
    std::error_code error;
    if (std::filesystem::is_directory(target, error)) return kelvo::File(target + "/" + stem + ".tsv");
    return kelvo::File(target);
}

std::string exportPath(const kelvo::File& target, const std::string& sheet, const char* extension) {
    return target.parentPath() + kelvo::kPlatformPathSeparator + kelvo::getName(target, false) + "_" + sheet +
           extension;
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

int run(const Options& options) {
    // Kept to the end of the process: freeing millions of cell texts one by one would only delay its
    // exit (see main).
    static std::optional<kelvo::Spreadsheet> kept;
    kept.emplace(readWorkbook(options));
    const kelvo::Spreadsheet& workbook = *kept;
    if (options.list) {
        std::string names;
        for (const std::string& name : workbook.getSheets()) names += name + '\n';
        writeStandardOutput(names);
        return 0;
    }
    const std::optional<std::string> chosen =
        options.sheet ? std::optional(chooseSheet(workbook, *options.sheet)) : std::nullopt;
    const bool toStdout =
        options.toStdout || options.target == kStandardStream || (options.file == kStandardStream && !options.target);
    if (toStdout) {
        auto sheet = chosen ? workbook.getSheet(*chosen) : workbook.getFirstSheet();
        kelvo::Spreadsheet::writeTsv(*sheet, writeStandardOutput);
        return 0;
    }
    const kelvo::File target = targetFile(options);
    const std::vector<std::string> names = chosen ? std::vector{*chosen} : workbook.getSheets();
    {
        // Two outputs on one path would leave only the later one (sheets "X" and "X.bg" with --styles
        // both give <stem>_X.bg.tsv): the run is refused before anything is written. Names that
        // writeSync refuses are left to it.
        std::map<std::string, std::string> writers;
        for (const std::string& name : names) {
            if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) continue;
            for (const char* extension : {".tsv", ".bg.tsv"}) {
                const bool colours = std::string_view(extension) == ".bg.tsv";
                if (colours && !options.styles) continue;
                const std::string path = exportPath(target, name, extension);
                const std::string writer = (colours ? "the colours of sheet '" : "the TSV of sheet '") + name + "'";
                const auto [earlier, fresh] = writers.emplace(path, writer);
                if (!fresh) {
                    throw std::runtime_error(earlier->second + " and " + writer + " would both be written to '" + path +
                                             "'; nothing was written");
                }
            }
        }
    }
    if (options.noClobber) {
        // Checked before anything is written, so that a refusal leaves no part of the export behind.
        int found = 0;
        for (const std::string& name : names) {
            for (const char* extension : {".tsv", ".bg.tsv"}) {
                if (!options.styles && std::string_view(extension) == ".bg.tsv") continue;
                const std::string path = exportPath(target, name, extension);
                struct stat info {};
                if (::lstat(path.c_str(), &info) != 0) continue;
                std::cerr << "kelvo-export: '" << path << "' exists; --no-clobber leaves it as it is\n";
                ++found;
            }
        }
        if (found > 0) return 1;
    }
    const kelvo::IfExists ifExists = options.noClobber ? kelvo::IfExists::refuse : kelvo::IfExists::replace;
    int status = 0;
    for (const std::string& name : names) {
        try {
            // writeSync refuses a sheet name that cannot be part of a file name, and always replaces;
            // the TSV of a harmless name is written here when a file that appeared meanwhile must stay.
            if (options.noClobber && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos) {
                const kelvo::File output(exportPath(target, name, ".tsv"));
                const kelvo::Sheet& sheet = *workbook.getSheet(name);
                kelvo::writeAtomically(
                    output, [&](const kelvo::ByteSink& sink) { kelvo::Spreadsheet::writeTsv(sheet, sink); }, ifExists);
                writeStandardOutput(output.path() + '\n');
            } else {
                for (const kelvo::File& written : workbook.writeSync(name, target))
                    writeStandardOutput(written.path() + '\n');
            }
            if (options.styles) {
                const kelvo::File colours(exportPath(target, name, ".bg.tsv"));
                kelvo::writeBytesAtomically(colours, backgroundTsv(*workbook.getSheet(name)), ifExists);
                writeStandardOutput(colours.path() + '\n');
            }
        } catch (const StandardOutputError&) {
            throw;
        } catch (const std::exception& failed) {
            // One sheet that cannot be written does not keep the other sheets from being written.
            std::cerr << "kelvo-export: " << failed.what() << '\n';
            status = 1;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // One run reads one workbook, converts it and ends. Much of what it frees is soon asked for
    // again (the inflated worksheet, then the sheet and its TSV); kept in the heap instead of handed
    // back to the system, that memory is not faulted in and zeroed a second time.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // Threads that fill a sheet allocate from heaps of their own, which grow a page at a time (a
    // system call each, tens of thousands for a large sheet) unless given room at their creation.
    mallopt(M_TOP_PAD, 64 << 20);
#endif
    CLI::App app{"Reads an XLSX, XLSM, XLSB, XLS, ODS, CSV or TSV workbook and writes its sheets as TSV files."};
    app.set_version_flag("-V,--version", std::string("kelvo-export ") + KELVO_VERSION);
    Options options;
    app.add_option("FILE", options.file, "the workbook to read; - reads standard input (with --format)")->required();
    app.add_option("TARGET", options.target,
                   "names the directory and stem of the exports: <stem>_<sheet>.tsv (default: FILE with the "
                   "extension .tsv); an existing directory or a name ending in / takes <stem of FILE>_<sheet>.tsv; "
                   "- writes to standard output");
    app.add_option("-s,--sheet", options.sheet, "only this sheet (spelt exactly, else ignoring case)");
    app.add_flag("-l,--list", options.list, "print the sheet names, one a line, and stop");
    app.add_flag("-o,--stdout", options.toStdout,
                 "write the TSV of one sheet (--sheet, or the first) to standard output; takes no TARGET");
    app.add_flag("--styles", options.styles, "also write <stem>_<sheet>.bg.tsv with the cells' background colours");
    app.add_flag("-n,--no-clobber", options.noClobber, "replace no existing file; exit 1 naming it, writing nothing");
    app.add_flag("--skip-hidden", options.skipHidden,
                 "leave out hidden sheets (also from --list), hidden rows (filtered ones too) and hidden columns");
    app.add_flag("--fill-merged", options.fillMerged,
                 "give every cell of a merged range the value and colours of its top-left cell");
    const std::vector<std::string> extensions = kelvo::Spreadsheet::getSupportedFileExtensions();
    std::string formats;
    for (const std::string& extension : extensions) formats += (formats.empty() ? "" : "|") + extension;
    app.add_option("--format", options.format, "read FILE as this format whatever its name: " + formats)
        ->check(CLI::IsMember(extensions, CLI::ignore_case));
    app.footer(
        "Cell texts are cleaned: a line feed becomes &hrt, a tab &tab;, runs of spaces one space, both ends trimmed.\n"
        "Numbers are written as stored, not as shown (42, 42.0, 0.125, 1e+21); dates as 2023-03-15T00:00:00.000.");
    auto usageError = [&](const std::string& message) {
        std::cerr << "kelvo-export: " << message << "\n\n" << app.help();
        return 2;
    };
    try {
        app.parse(argc, argv);
        if (options.file == kStandardStream && !options.format) {
            throw UsageError("FILE - (standard input) needs --format " + formats);
        }
        if (options.toStdout && options.target && *options.target != kStandardStream) {
            throw UsageError("--stdout writes to standard output and takes no TARGET");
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
    int status = 1;
    try {
        status = run(options);
    } catch (const ErrorWithHint& error) {
        std::cerr << "kelvo-export: " << error.what() << '\n' << error.hint << '\n';
    } catch (const std::exception& error) {
        std::cerr << "kelvo-export: " << error.what() << '\n';
    }
    // Ends without running destructors: the workbook read is released with the process at once.
    std::_Exit(closeStandardOutput(status));
}
