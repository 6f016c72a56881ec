#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelvo {

// What a cell's text is: the value the file stores (the default), or the text a spreadsheet program
// shows for it under the cell's number format.
enum class CellValues : unsigned char { stored, shown };

// How a workbook is read. Every option is off by default, and then every sheet reads as it always has.
struct ReadOptions {
    CellValues values = CellValues::stored;
    // Hidden and very hidden sheets, hidden rows (filtered ones too) and hidden columns are left out.
    bool skipHidden = false;
    // Every cell of a merged range gets the value and style of the range's top-left cell.
    bool fillMerged = false;
    // The threads one reading (and Spreadsheet::writeSync) may run at once, the calling thread among
    // them; 0 is all cores, 1 starts no thread.
    unsigned threads = 0;
    // Delimited text: the name of the text's encoding (any ICU converter name, "windows-1252" say);
    // empty is UTF-8. A UTF-8, UTF-16 or UTF-32 byte-order mark is recognised, and wins over the name.
    std::string encoding;
    // Delimited text: the separator, which replaces the reader's choice; 0 lets the reader choose.
    char32_t separator = 0;
    // Told what was read otherwise than the file asks, where that is no error: with shown values, a
    // number-format code that cannot be read (its cells show as General). Called on the reading's
    // thread, once for each such code of a workbook, with a message for people; the library itself
    // prints nothing. Empty: not told.
    std::function<void(std::string_view message)> warn;
    // Told now and then how far a reading has got: the bytes of the file read so far and the file's
    // size, from any of the reading's threads. Workbook packages (XLSX, XLSM, XLSB, ODS) tell the
    // compressed bytes taken, delimited text the bytes parsed in an export (Spreadsheet::exportTsv);
    // legacy .xls workbooks tell nothing. Empty: not told.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// What keeps the options from being used ("unknown encoding 'x'", a separator other than one ASCII
// character that is no line end and no quote); empty when nothing does. Spreadsheet's constructors
// throw Error invalidArgument with this text.
std::string readOptionsProblem(const ReadOptions& options);

}  // namespace kelvo
