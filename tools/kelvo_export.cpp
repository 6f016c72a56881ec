// kelvo-export: reads a workbook and writes its sheets as TSV files, for scripts and for checking
// the reader on any file.
#include <CLI/CLI.hpp>
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "core/file_system.h"
#include "core/page_prefault.h"
#include "core/path.h"
#include "core/text.h"
#include "kelvo/spreadsheet.h"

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
    const std::string extension = kelvo::getExtension(kelvo::File(path));
    if (!kelvo::equalsIgnoreCase(extension, "csv") && !kelvo::equalsIgnoreCase(extension, "tsv")) return;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size < kSmallestFile) return;
    const auto bytes = static_cast<std::size_t>(std::min(size * 8, kMostHeap));
    void* block = std::malloc(bytes);
    if (block == nullptr) return;
    kelvo::adviseHugePages(block, bytes);
    std::free(block);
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

int run(const std::string& path, std::optional<std::string> target, const std::optional<std::string>& sheetName,
        bool list, bool toStdout, bool styles) {
    // Kept to the end of the process: freeing millions of cell texts one by one would only delay its
    // exit (see main).
    static std::optional<kelvo::Spreadsheet> kept;
#ifdef __GLIBC__
    adviseHugePagesForDelimitedText(path);
#endif
    kelvo::Spreadsheet& workbook = kept.emplace(kelvo::File(path));
    workbook.readSync();
    if (list) {
        for (const std::string& name : workbook.getSheets()) std::cout << name << '\n';
        return 0;
    }
    if (toStdout) {
        auto sheet = sheetName ? workbook.getSheet(*sheetName) : workbook.getFirstSheet();
        if (sheetName && !workbook.sheets.contains(*sheetName))
            throw std::runtime_error("no sheet named '" + *sheetName + "'");
        kelvo::Spreadsheet::writeTsv(*sheet, [](std::string_view piece) {
            std::cout.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        });
        return 0;
    }
    kelvo::File targetFile(target ? *target : std::filesystem::path(path).replace_extension(".tsv").string());
    if (sheetName && !workbook.sheets.contains(*sheetName))
        throw std::runtime_error("no sheet named '" + *sheetName + "'");
    int status = 0;
    for (const std::string& name : workbook.getSheets()) {
        if (sheetName && name != *sheetName) continue;
        try {
            for (const kelvo::File& written : workbook.writeSync(name, targetFile)) std::cout << written.path() << '\n';
            if (styles) {
                kelvo::File colours(targetFile.parentPath() + kelvo::kPlatformPathSeparator +
                                    kelvo::getName(targetFile, false) + "_" + name + ".bg.tsv");
                kelvo::writeBytesAtomically(colours, backgroundTsv(*workbook.getSheet(name)));
                std::cout << colours.path() << '\n';
            }
        } catch (const std::invalid_argument& refused) {
            // One refused sheet name does not keep the other sheets from being written.
            std::cerr << "kelvo-export: " << refused.what() << '\n';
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
    CLI::App app{"Reads an XLSX, XLSM, ODS, CSV or TSV workbook and writes its sheets as TSV files."};
    app.set_version_flag("--version", std::string("kelvo-export ") + KELVO_VERSION);
    std::string file;
    std::optional<std::string> target;
    std::optional<std::string> sheet;
    bool list = false;
    bool toStdout = false;
    bool styles = false;
    app.add_option("FILE", file, "the workbook to read")->required();
    app.add_option("TARGET", target, "names the output directory and stem (default: FILE with the extension .tsv)");
    app.add_option("--sheet", sheet, "only this sheet");
    app.add_flag("--list", list, "print the sheet names, one a line, and stop");
    app.add_flag("--stdout", toStdout, "write the TSV of one sheet (--sheet, or the first) to standard output");
    app.add_flag("--styles", styles, "also write <stem>_<sheet>.bg.tsv with the cells' background colours");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "kelvo-export: " << e.what() << "\n\n" << app.help();
        return 2;
    }
    int status = 1;
    try {
        status = run(file, target, sheet, list, toStdout, styles);
    } catch (const std::exception& error) {
        std::cerr << "kelvo-export: " << error.what() << '\n';
    }
    // Ends without running destructors: the workbook read is released with the process at once.
    std::cout.flush();
    if (!std::cout) status = 1;
    std::cerr.flush();
    std::_Exit(status);
}
