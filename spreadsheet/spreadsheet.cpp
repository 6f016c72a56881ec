#include "kelvo/spreadsheet.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "core/file_system.h"
#include "core/parallel.h"
#include "core/path.h"
#include "core/text.h"
#include "core/utf8.h"
#include "spreadsheet/csv/csv.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "spreadsheet/read_error.h"

namespace kelvo {
namespace {

std::string lowerExtension(const File& file) { return toLowerCase(getExtension(file)); }

// The TSV of a row: cells joined by tabs, then a line feed.
std::size_t tsvRowBytes(const Row& row) noexcept {
    std::size_t bytes = row.empty() ? 1 : row.size();
    for (const std::string& cell : row) bytes += cell.size();
    return bytes;
}

// Room that a TSV buffer keeps beyond the rows written to it, for copyCell.
constexpr std::size_t kCopySlack = 16;

// Copies the text to `out`, which has room for kCopySlack bytes beyond it. A string's buffer holds
// capacity() + 1 bytes, so a short text in a buffer of 16 or more is copied as 16 bytes: one fixed
// move instead of a call for each of millions of cells.
char* copyCell(char* out, const std::string& cell) noexcept {
    const std::size_t size = cell.size();
    if (size <= kCopySlack && cell.capacity() >= kCopySlack - 1) {
        std::memcpy(out, cell.data(), kCopySlack);
    } else {
        std::memcpy(out, cell.data(), size);
    }
    return out + size;
}

// Writes the row's TSV (tsvRowBytes of it) to `out`, which has room for kCopySlack bytes beyond it.
char* putTsvRow(char* out, const Row& row) noexcept {
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) *out++ = '\t';
        out = copyCell(out, row[i]);
    }
    *out++ = '\n';
    return out;
}

// A piece of TSV being filled, with kCopySlack bytes of room kept beyond its text.
class TsvPiece {
public:
    explicit TsvPiece(std::size_t capacity = 0) { _grow(capacity); }

    void clear() noexcept { _size = 0; }
    std::size_t size() const noexcept { return _size; }
    std::string_view view() const noexcept { return {_bytes.get(), _size}; }

    void append(const Row& row) {
        const std::size_t bytes = tsvRowBytes(row);
        if (_capacity - _size < bytes + kCopySlack) _grow(std::max(_capacity * 2, _size + bytes));
        _size = static_cast<std::size_t>(putTsvRow(_bytes.get() + _size, row) - _bytes.get());
    }

private:
    void _grow(std::size_t capacity) {
        // Not zeroed: every byte is written before it is read.
        std::unique_ptr<char[]> bytes(new char[capacity + kCopySlack]);
        if (_size > 0) std::memcpy(bytes.get(), _bytes.get(), _size);
        _bytes = std::move(bytes);
        _capacity = capacity + kCopySlack;
    }

    std::unique_ptr<char[]> _bytes;
    std::size_t _capacity = 0;
    std::size_t _size = 0;
};

}  // namespace

Spreadsheet::Spreadsheet(File file) : _file(std::move(file)) {
    std::string extension = lowerExtension(_file);
    auto supported = getSupportedFileExtensions();
    if (std::find(supported.begin(), supported.end(), extension) == supported.end()) {
        throw std::invalid_argument("Unhandled format '." + extension + "'.");
    }
}

std::vector<std::string> Spreadsheet::getSupportedFileExtensions() {
    return {"xlsx", "xlsm", "xlsb", "xls", "ods", "csv", "tsv"};
}

Spreadsheet& Spreadsheet::readSync() {
    std::string extension = lowerExtension(_file);
    try {
        if (extension == "csv" || extension == "tsv") {
            _parseWithQuilloIO(_file);
        } else {
            _parseWithSpreadsheetDecoder(_file);
        }
    } catch (const CsvError&) {
        throw;  // fixed messages, which callers compare verbatim
    } catch (const UnsupportedFormatError&) {
        throw;
    } catch (const std::runtime_error& error) {
        // The readers name the part and place; only here is the file known. Messages that already
        // name the file pass unchanged.
        if (std::string_view(error.what()).find(_file.path()) != std::string_view::npos) throw;
        std::throw_with_nested(ReadError(_file.path(), error.what()));
    }
    return *this;
}

std::vector<std::string> Spreadsheet::getSheets() const {
    std::vector<std::string> names;
    names.reserve(sheets.size());
    for (const auto& entry : sheets) names.push_back(entry.first);
    return names;
}

std::shared_ptr<Sheet> Spreadsheet::getSheet(const std::string& name) const {
    if (const auto* sheet = sheets.find(name)) return *sheet;
    return std::make_shared<Sheet>();
}

std::shared_ptr<Sheet> Spreadsheet::getFirstSheet() const {
    return sheets.empty() ? Sheet::zero() : sheets.front().second;
}

std::vector<File> Spreadsheet::writeSync(const std::string& name, const File& target) const {
    std::vector<File> written;
    for (const auto& [sheetName, sheet] : sheets) {
        if (sheetName != name) continue;
        // The name becomes part of a path: it must not lead elsewhere or cut the path short.
        if (sheetName.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
            throw std::invalid_argument("Sheet name '" + sheetName +
                                        "' cannot be part of a file name: it holds a slash, a backslash or a NUL");
        }
        std::string stem = getName(target, /*withExtension=*/false);
        File output(target.parentPath() + kPlatformPathSeparator + stem + "_" + sheetName + ".tsv");
        const Sheet& content = *sheet;  // clang 14 cannot capture a structured binding
        writeAtomically(output, [&](const ByteSink& sink) { writeTsv(content, sink); });
        written.push_back(output);
    }
    return written;
}

std::string Spreadsheet::toTsv(const Sheet& sheet) {
    std::size_t size = 0;
    for (const Row& row : sheet.data) size += tsvRowBytes(row);
    // Sized once and filled in place: one pass over the cells, no growth checks per piece.
    std::string text(size + kCopySlack, '\0');
    char* out = text.data();
    for (const Row& row : sheet.data) out = putTsvRow(out, row);
    text.resize(size);
    return text;
}

void Spreadsheet::writeTsv(const Sheet& sheet, const ByteSink& sink) {
    constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
    const std::vector<Row>& rows = sheet.data;
    // Each piece holds the same number of rows, about a megabyte's worth by the first rows, so that
    // any thread can fill any piece. The pieces cover rows of their own, so together they never hold
    // more than the sheet's own text.
    constexpr std::size_t kMostRowsPerPiece = std::size_t{1} << 14;
    const std::size_t sampled = std::min<std::size_t>(rows.size(), 64);
    std::size_t sampledBytes = 0;
    for (std::size_t i = 0; i < sampled; ++i) sampledBytes += tsvRowBytes(rows[i]);
    const std::size_t rowsPerPiece =
        std::clamp<std::size_t>(kPieceBytes * sampled / std::max<std::size_t>(sampledBytes, 1), 1, kMostRowsPerPiece);
    const std::size_t pieceCount = (rows.size() + rowsPerPiece - 1) / rowsPerPiece;
    auto fillPiece = [&](TsvPiece& piece, std::size_t k) {
        piece.clear();
        const std::size_t end = std::min(rows.size(), (k + 1) * rowsPerPiece);
        for (std::size_t r = k * rowsPerPiece; r < end; ++r) piece.append(rows[r]);
    };
    // A few pieces are not worth a thread.
    constexpr std::size_t kCellsForAThread = std::size_t{1} << 18;
    if (rows.size() * sheet.getColumnCount() < kCellsForAThread || partsFor(2, 1) < 2) {
        TsvPiece piece(kPieceBytes);
        for (std::size_t k = 0; k < pieceCount; ++k) {
            fillPiece(piece, k);
            sink(piece.view());
        }
        return;
    }
    // Filling the pieces takes longer than handing them to the sink, so both threads fill them: a
    // second thread, and this one whenever the next piece in order is not ready yet. The sink is
    // called on this thread only, in order; piece k is filled in buffer k % kBuffers, which no thread
    // touches again until it is sunk.
    constexpr std::size_t kBuffers = 4;
    std::array<TsvPiece, kBuffers> pieces{TsvPiece(kPieceBytes), TsvPiece(kPieceBytes), TsvPiece(kPieceBytes),
                                          TsvPiece(kPieceBytes)};
    forEachInOrder(
        pieceCount, 2, kBuffers, [&](std::size_t k, const std::atomic<bool>&) { fillPiece(pieces[k % kBuffers], k); },
        [&](std::size_t k) {
            sink(pieces[k % kBuffers].view());
            return true;
        });
}

void Spreadsheet::_parseWithQuilloIO(const File& file) {
    // The rows are read in a scope of their own: the file's text is freed before the sheet is built.
    std::vector<Row> rows = _readDelimitedRows(file);
    sheets.put("Sheet1", std::make_shared<Sheet>(Sheet::CleanedCells{}, std::move(rows)));
}

std::vector<Row> Spreadsheet::_readDelimitedRows(const File& file) {
    // File and UTF-8 errors end the reading here; every attempt below parses the same text. A
    // byte-order mark is passed over rather than erased, which would move the whole text.
    const FileBytes bytes = readBytesInParts(file);
    checkUtf8(bytes.view(), file.path());
    const std::string_view text = dropByteOrderMark(bytes.view());
    // Each cell is cleaned as it is made, on the thread that parses it.
    const auto parse = [&](const CSV& csv) {
        return csv.withFieldFinisher(&Sheet::cleanCell, &Sheet::fieldsNeedNoCleaning).parseText(text);
    };
    std::vector<Row> rows;
    if (equalsIgnoreCase(getExtension(file), "tsv")) {
        rows = parse(CSV::tsv());
    } else {
        // One field in the first row (or no rows) suggests the separator was guessed wrong.
        const auto guessedWrong = [](const std::vector<Row>& result) {
            return result.empty() || result.front().size() == 1;
        };
        try {
            rows = parse(CSV::comma());
        } catch (const CsvError&) {
            // A semicolon file whose quoted fields follow unquoted ones is no valid comma file.
            // Take the semicolon reading when it clearly fits; else the comma error stands.
            std::optional<std::vector<Row>> semicolonRows;
            try {
                semicolonRows = parse(CSV::semicolon());
            } catch (const CsvError&) {
                // not a semicolon file either: report the comma error below
            }
            if (!semicolonRows || semicolonRows->empty() || semicolonRows->front().size() <= 1) throw;
            rows = std::move(*semicolonRows);  // passes the test below: no further attempt
        }
        if (guessedWrong(rows)) rows = parse(CSV::semicolon());
        if (guessedWrong(rows)) rows = parse(CSV::tabFallback());
    }
    return rows;
}

void Spreadsheet::_parseWithSpreadsheetDecoder(const File& file) {
    std::unique_ptr<SpreadsheetDecoder> decoder =
        SpreadsheetDecoder::decodeBytes(readBytesInParts(file), SpreadsheetDecoder::Output::sheets);
    // Convert everything before storing anything, so a failure leaves the sheets as they were.
    std::vector<std::pair<std::string, std::shared_ptr<Sheet>>> read;
    for (auto& [name, sheet] : decoder->releaseSheets())
        read.emplace_back(name, std::make_shared<Sheet>(std::move(sheet)));
    for (auto& [name, sheet] : read) sheets.put(name, std::move(sheet));
}

}  // namespace kelvo
