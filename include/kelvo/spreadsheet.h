#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kelvo/file.h"
#include "kelvo/ordered_map.h"
#include "kelvo/sheet.h"

namespace kelvo {

// A workbook bound to one file: read whole into named sheets, exported one sheet at a time as TSV.
class Spreadsheet {
public:
    // Throws "Unhandled format '.<ext>'." when the lower-cased extension is not supported.
    explicit Spreadsheet(File file);

    // "xlsx", "xlsm", "xlsb", "xls", "ods", "csv", "tsv".
    static std::vector<std::string> getSupportedFileExtensions();

    // Reads the bound file; either all its sheets are stored or the workbook stays as it was.
    // Failures are std::runtime_error: "Invalid row!", "incomplete or invalid last row" and
    // "Spreadsheet format unsupported" as they are, any other reason as a ReadError that puts the
    // file's path before it (unless the reason names the file already).
    Spreadsheet& readSync();

    std::vector<std::string> getSheets() const;
    // The stored sheet, or a new empty sheet that is not stored.
    std::shared_ptr<Sheet> getSheet(const std::string& name) const;
    bool isEmpty() const noexcept { return sheets.empty(); }
    // The first sheet, or the shared empty sheet when there is none.
    std::shared_ptr<Sheet> getFirstSheet() const;

    // Writes the sheet called `name` as "<target stem>_<name>.tsv" in the target's directory and
    // returns the files written (none when no sheet has that name).
    std::vector<File> writeSync(const std::string& name, const File& target) const;

    // The TSV text of a sheet: cells joined by tabs, every line ended by a line feed.
    static std::string toTsv(const Sheet& sheet);
    // The same text handed to `sink` in pieces of about a megabyte, for writing a big sheet without
    // holding its whole text.
    static void writeTsv(const Sheet& sheet, const ByteSink& sink);

    const File& file() const noexcept { return _file; }

    OrderedMap<std::shared_ptr<Sheet>> sheets;

private:
    void _parseWithQuilloIO(const File& file);
    // The rows of a delimited-text file, their cells cleaned as a sheet cleans them.
    static std::vector<Row> _readDelimitedRows(const File& file);
    void _parseWithSpreadsheetDecoder(const File& file);

    File _file;
};

}  // namespace kelvo
