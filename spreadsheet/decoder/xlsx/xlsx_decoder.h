#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "core/string_table.h"
#include "kelvo/ordered_map.h"
#include "spreadsheet/decoder/row_sink.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "spreadsheet/decoder/xlsx/package.h"
#include "spreadsheet/decoder/xlsx/styles.h"
#include "spreadsheet/decoder/xlsx/worksheet.h"

namespace kelvo {

// Reads Office Open XML workbooks (XLSX, XLSM), all inside the constructor: the package
// relationships (package.h), the styles part (styles.h), the shared strings (shared_strings.h) and
// every worksheet (worksheet.h), in that order, each sheet handed to the WorkbookSink as it is read.
// Afterwards the decoder only keeps the styles that the sheets' style entries point into.
class XlsxDecoder : public SpreadsheetDecoder {
public:
    // Streamed parts of a megabyte or more are inflated on a second thread (the first sheet's
    // worksheet whole, while the shared strings are read), and the rows of a worksheet of several
    // megabytes are read in stretches on several threads, as far as the thread cap in force allows.
    // With ReadTuning::boundedMemory the worksheets and the shared strings are read in order through
    // the scanner's window instead, inflated on a second thread, and only the part the scan gives up
    // on is read whole.
    XlsxDecoder(ZipArchive archive, WorkbookSink& sheets, const detail::ReadTuning& tuning = {},
                const ReadOptions& options = {});

    // The styles that the style entries of the tables point into; they live as long as the decoder.
    const XlsxStyles& styles() const noexcept { return _styles; }

private:
    // The worksheet part of the first sheet, when it is big, is inflated whole on a second thread
    // while the shared strings are read: only its stored bytes are taken from the archive here.
    // Anything amiss is left for the reading in order to meet.
    void _prefetchFirstWorksheet();
    struct Prefetch {
        std::string name;
        // The memory the part is inflated into, not cleared first: the first thread maps its pages
        // from the end back while it would otherwise wait. The text is the part without a byte-order
        // mark, once done.
        FileBytes bytes;
        std::string_view text;
        std::unique_ptr<SpareThreads> thread;  // the task's, given back once it has ended
        std::unique_ptr<BackgroundTask> task;  // last: stopped before the rest goes
    };

    void _readSheet(const std::string& name, const std::string& partName);
    void _storeSheet(const std::string& name, const std::string& partName);
    // Reads the worksheet part `partName`: streamed, or from a tree when the part is one that the
    // scanner leaves to the tree reading. The part's text is freed on return.
    XlsxSheetRows _readWorksheet(const std::string& partName);

    ZipArchive _archive;
    WorkbookSink& _sheets;
    detail::ReadTuning _tuning;
    XlsxRelationships _relationships;
    // Never changed once read: table style entries point into it.
    XlsxStyles _styles;
    DateSystem _dates = DateSystem::from1900;
    // The compiled number formats of the cell formats, when the cells are read as shown.
    std::optional<ShownFormats> _shown;
    StringTable _sharedStrings;
    // When the sink wants clean texts: whether each shared string is known to need no cleaning. Found
    // once per string rather than once per cell that uses it, and before the worksheets' rows are read.
    std::vector<bool> _sharedStringClean;
    std::unique_ptr<Prefetch> _prefetch;
};

}  // namespace kelvo
