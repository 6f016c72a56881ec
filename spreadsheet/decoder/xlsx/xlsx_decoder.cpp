/*
 * Drives the reading of a whole workbook from the constructor, which first gathers what cells
 * refer to and then walks the sheets. Each sheet goes through _readSheet and _storeSheet to
 * _readWorksheet, which tries the stream first and falls back to the tree. The budgets for cells
 * and text carry over from sheet to sheet, so each worksheet reader is built with what is left at
 * that moment. A prefetched first worksheet is handed over once, to the reading of the part with
 * its name.
 */
#include "spreadsheet/decoder/xlsx/xlsx_decoder.h"

#include <map>
#include <stdexcept>
#include <utility>

#include "core/cell_text.h"
#include "core/failure.h"
#include "core/limits.h"
#include "core/page_prefault.h"
#include "core/utf8.h"
#include "kelvo/error.h"
#include "spreadsheet/decoder/xlsx/shared_strings.h"

namespace kelvo {
namespace {

// A first worksheet from this size on is inflated on a second thread while the shared strings are read.
constexpr std::uint64_t kPrefetchBytes = std::uint64_t{1} << 20;

}  // namespace

XlsxDecoder::XlsxDecoder(ZipArchive archive, WorkbookSink& sheets, const detail::ReadTuning& tuning,
                         const ReadOptions& options)
    : SpreadsheetDecoder(options), _archive(std::move(archive)), _sheets(_sheetsFor(sheets)), _tuning(tuning) {
    _relationships = XlsxRelationships::read(_archive);
    const std::string& workbookPart = _relationships.workbookPart;
    _styles = XlsxStyles::read(_archive, _relationships.stylesTarget,
                               XlsxTheme::read(_archive, _relationships.themeTarget, workbookPart), workbookPart);
    _dates = readXlsxDateSystem(_archive, workbookPart);
    if (_options.values == CellValues::shown) {
        // A numFmt without a formatCode ("null") leaves its id to the built-in code, as for the stored values.
        std::map<std::int64_t, std::string> codes = _styles.formatCodes();
        std::erase_if(codes, [](const auto& entry) { return entry.second == "null"; });
        _shown.emplace(_styles.numberFormats(), codes);
        _warn(_shown->problems());
    }
    // Started before the shared strings so that the two overlap; the later !_prefetch arguments
    // tell the other readers whether this task is still held.
    _prefetchFirstWorksheet();
    if (_relationships.sharedStringsTarget) {
        const std::string part = _relationships.partName(*_relationships.sharedStringsTarget);
        _sharedStrings = whileReading("the shared strings (" + part + ")",
                                      [&] { return readXlsxSharedStrings(_archive, part, _tuning, !_prefetch); });
    }
    // The sink made here only answers the question and is dropped. The flags share their index
    // with the shared strings and stay empty when clean texts are not wanted.
    if (_sheets.newRows()->wantsCleanTexts()) {
        _sharedStringClean.resize(_sharedStrings.size());
        for (std::size_t i = 0; i < _sharedStrings.size(); ++i)
            _sharedStringClean[i] = !needsCleaning(_sharedStrings[i]);
    }
    forEachXlsxSheet(_archive, _relationships,
                     [this](const std::string& name, const std::string& partName, bool hidden) {
                         if (!_skipsSheet(hidden)) _readSheet(name, partName);
                     });
}

void XlsxDecoder::_prefetchFirstWorksheet() {
    // A part held whole is what bounded memory is to avoid.
    if (!_tuning.stream || _tuning.pieceBytes > 0 || _tuning.boundedMemory || availableThreads() < 2) return;
    std::optional<std::string> name = firstXlsxWorksheetPart(_archive, _relationships);
    if (!name) return;
    std::optional<ZipArchive::PackedEntry> packed;
    try {
        // The stored bytes are taken out on this thread, so the background task does not touch the
        // archive while the shared strings are read from it.
        packed = _archive.pack(*name);
    } catch (const std::runtime_error&) {
        return;
    }
    if (!packed || packed->size() < kPrefetchBytes) return;
    auto thread = std::make_unique<SpareThreads>(1);
    if (thread->count() == 0) return;
    _prefetch = std::make_unique<Prefetch>();
    _prefetch->thread = std::move(thread);
    _prefetch->name = *name;
    const auto size = static_cast<std::size_t>(packed->size());
    _prefetch->bytes = FileBytes{std::make_unique_for_overwrite<char[]>(size), size};
    // The task holds a plain pointer to the Prefetch on the heap, which stays valid when
    // _readWorksheet moves the owning pointer.
    _prefetch->task =
        std::make_unique<BackgroundTask>([prefetch = _prefetch.get(), part = std::move(*packed)]() mutable {
            std::move(part).inflateInto(prefetch->bytes.data.get());
            // The check covers the whole part before text is set, so the scanner starts on UTF-8
            // that has been checked.
            checkUtf8(prefetch->bytes.view(), prefetch->name);
            prefetch->text = dropByteOrderMark(prefetch->bytes.view());
        });
}

void XlsxDecoder::_readSheet(const std::string& name, const std::string& partName) {
    if (!_archive.contains(partName))
        throw std::runtime_error("missing worksheet part '" + partName + "' of sheet '" + name + "'");
    whileReading("sheet '" + name + "' (" + partName + ")", [&] { _storeSheet(name, partName); });
}

void XlsxDecoder::_storeSheet(const std::string& name, const std::string& partName) {
    XlsxSheetRows rows = _readWorksheet(partName);
    const SpreadsheetTable& table = rows.table;
    // Evening out fills every row up to the last used column.
    if (table.usedColumns > 0 && table.usedRows > limits::kMaxCells / table.usedColumns) {
        throw Error(ErrorCode::limitExceeded, partName + ": " + std::to_string(table.usedRows) + " rows of " +
                                                  std::to_string(table.usedColumns) + " columns exceed the limit of " +
                                                  std::to_string(limits::kMaxCells) + " cells of a sheet");
    }
    const std::int64_t cells = _addSheet(_sheets, _distinctSheetName(name), std::move(rows.rows), table.usedRows,
                                         table.usedColumns, rows.layout);
    _spendCells(cells);
}

XlsxSheetRows XlsxDecoder::_readWorksheet(const std::string& partName) {
    const XlsxWorksheetReader reader({_styles, _sharedStrings, _sharedStringClean, _cellsSpent, _textRoom(), _tuning,
                                      _dates, _shown ? &*_shown : nullptr, _wantsLayout()},
                                     partName, _sheets);
    std::string text;
    if (!_tuning.stream) {
        text = decodeUtf8(_archive.readRequired(partName), partName);
    } else if (_prefetch && _prefetch->name == partName) {
        // Taken out of the member so that the buffer is freed on return and a second sheet with
        // the same part takes the ordinary path.
        std::unique_ptr<Prefetch> prefetch = std::move(_prefetch);
        prefaultBackwards(prefetch->bytes.data.get(), prefetch->bytes.size, prefetch->task->finished());
        prefetch->task->wait();
        XlsxSheetRows rows = reader.newRows();
        XmlScanner scanner(prefetch->text);
        if (reader.stream(scanner, prefetch->text.size(), rows)) {
            _spendText(rows.textBytes);
            return rows;
        }
        // The view points into the prefetch buffer, which goes at the end of this block, so the
        // text has to be copied out.
        text = prefetch->text;  // for the tree, which parses a copy of its own
    } else {
        XlsxSheetRows rows = reader.newRows();
        std::optional<std::string> unserved = streamXlsxPart(
            _archive, partName, _tuning.pieceBytes, !_prefetch, _tuning.boundedMemory,
            [&](XmlScanner& scanner, std::size_t partBytes) { return reader.stream(scanner, partBytes, rows); });
        if (!unserved) {
            _spendText(rows.textBytes);
            return rows;
        }
        text = std::move(*unserved);
    }
    // Rows read before the scanner gave up are read again from the tree, and only then booked.
    XlsxSheetRows rows = reader.newRows();
    XmlDocument document = parseXlsxPart(std::move(text), partName);
    reader.readTree(document, rows);
    // Text is booked only for the reading that is returned; booking the abandoned stream as well
    // would count the same text twice.
    _spendText(rows.textBytes);
    return rows;
}

}  // namespace kelvo
