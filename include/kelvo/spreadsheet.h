#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/error.h"
#include "kelvo/file.h"
#include "kelvo/format.h"
#include "kelvo/ordered_map.h"
#include "kelvo/read_options.h"
#include "kelvo/sheet.h"

namespace kelvo {

// A workbook bound to one file (or read from bytes in memory): read whole into named sheets,
// exported one sheet at a time as TSV. Every failure is a kelvo::Error (kelvo/error.h).
class Spreadsheet {
public:
    // Reads the file in the format its lower-cased extension names. Throws Error unsupportedFormat
    // naming the file and the formats read for any other extension, none, or a folder; Error
    // invalidArgument when readOptionsProblem finds fault with the options (every constructor).
    explicit Spreadsheet(File file, ReadOptions options = {});
    // Reads the file in the given format, whatever its name says.
    Spreadsheet(File file, Format format, ReadOptions options = {});

    // Reads the bytes at once in the given format. `name` (a file name, or "standard input") is what
    // messages and Error::path() name; without it they name nothing. There is no file to read again:
    // readSync on such a workbook throws Error invalidArgument.
    static Spreadsheet fromBytes(std::span<const std::byte> bytes, Format format, std::string name = {},
                                 ReadOptions options = {});

    // "xlsx", "xlsm", "xlsb", "xls", "ods", "csv", "tsv".
    static std::vector<std::string> getSupportedFileExtensions();

    // Reads the bound file; its sheets then replace all sheets read before. On failure the workbook
    // stays as it was. Failures are Error: "Spreadsheet format unsupported" as it is; in delimited text
    // "<file>, line 2: Invalid row!" (the line in place() too); content that is not what the format
    // begins with as "<file> is not an XLSX workbook (it is text)"; out of memory as "not enough
    // memory to read <file> (sheet 'S')"; any other reason after the file's path and ": " (unless the
    // reason names the file already). The reader's own exception is nested inside.
    Spreadsheet& readSync();

    std::vector<std::string> getSheets() const;
    // The stored sheet, or a new empty sheet that is not stored.
    std::shared_ptr<Sheet> getSheet(const std::string& name) const;
    bool isEmpty() const noexcept { return sheets.empty(); }
    // The first sheet, or, when there is none, a new empty sheet that is not stored.
    std::shared_ptr<Sheet> getFirstSheet() const;

    // Writes the sheet called `name` as "<target stem>_<name>.tsv" in the target's directory and
    // returns the files written (none when no sheet has that name), on as many threads as the
    // options' `threads` allows. A name that cannot be part of a file name is Error invalidArgument;
    // a failed write is Error writeFailed.
    std::vector<File> writeSync(const std::string& name, const File& target) const;

    // The TSV text of a sheet: cells joined by tabs, every line ended by a line feed.
    static std::string toTsv(const Sheet& sheet);
    // The same text handed to `sink` in pieces of about a megabyte, for writing a big sheet without
    // holding its whole text; the pieces are filled on up to `threads` threads (0: all cores).
    static void writeTsv(const Sheet& sheet, const ByteSink& sink, unsigned threads = 0);

    // What exportTsv hands on for each sheet: its name, and a function that writes the sheet's TSV to
    // a sink. The function may be called during the handler only; not calling it skips the sheet.
    using TsvWriter = std::function<void(const ByteSink& sink)>;
    using TsvHandler = std::function<void(const std::string& name, const TsvWriter& writeTsv)>;

    // Reads the bound file and hands each sheet to `handle` as soon as it is read, in workbook order,
    // without building Sheets: each sheet's rows are kept as compact TSV text until its width is known,
    // and only one sheet's at a time. A sheet's TSV is the very text toTsv gives for the sheet readSync
    // reads (trailing empty rows and columns removed, every row padded, every cell cleaned); styles
    // are not read. The file is mapped rather than read whole first; one that another program shortens
    // meanwhile fails as unreadable. Failures are those of readSync;
    // what the handler throws ends the export and reaches the caller as it is. The stored sheets are
    // left as they are.
    void exportTsv(const TsvHandler& handle) const;

    // The file writeSync writes the sheet `name` to: "<target stem>_<name>.tsv" in the target's
    // directory. A name that cannot be part of a file name is Error invalidArgument.
    static File tsvFileOf(const File& target, const std::string& name);

    const File& file() const noexcept { return _file; }
    Format format() const noexcept { return _format; }
    const ReadOptions& options() const noexcept { return _options; }

    OrderedMap<std::shared_ptr<Sheet>> sheets;

private:
    Spreadsheet(File file, Format format, ReadOptions options, bool fromMemory);

    // Reads the bytes in the bound format and replaces the sheets, or leaves them as they were.
    void _read(std::span<const std::byte> bytes);
    // The reading paths: the sheets of delimited text, and of a workbook package or compound document.
    OrderedMap<std::shared_ptr<Sheet>> _parseWithQuilloIO(std::string_view bytes) const;
    OrderedMap<std::shared_ptr<Sheet>> _parseWithSpreadsheetDecoder(std::string_view bytes) const;
    // Throws the failure as an Error that names the bound file, the failure nested inside.
    [[noreturn]] void _fail(const std::exception& error) const;

    File _file;
    Format _format;
    ReadOptions _options;
    bool _fromMemory = false;
};

}  // namespace kelvo
