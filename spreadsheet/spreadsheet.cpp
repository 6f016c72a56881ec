#include "kelvo/spreadsheet.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "core/cell_text.h"
#include "core/failure.h"
#include "core/file_system.h"
#include "core/limits.h"
#include "core/parallel.h"
#include "core/path.h"
#include "core/text.h"
#include "core/text_encoding.h"
#include "core/text_lines.h"
#include "core/utf8.h"
#include "spreadsheet/csv/csv.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "spreadsheet/decoder/unsupported_format_error.h"
#include "spreadsheet/sheet_sink.h"
#include "spreadsheet/tsv_sink.h"

namespace kelvo {
namespace {

std::string lowerExtension(const File& file) { return toLowerCase(getExtension(file)); }

// "an XLSX workbook", "CSV text": what a file of the format is.
std::string formatPhrase(Format format) {
    const std::string name = toUpperCase(std::string(extensionOf(format)));
    if (format == Format::csv || format == Format::tsv) return name + " text";
    return "an " + name + " workbook";  // each name is said beginning with a vowel: "ex", "oh"
}

// ".xlsx, .xlsm, .xlsb, .xls, .ods, .csv and .tsv"
std::string extensionList() {
    const std::vector<std::string> extensions = Spreadsheet::getSupportedFileExtensions();
    std::string list;
    for (std::size_t i = 0; i < extensions.size(); ++i) {
        if (i > 0) list += i + 1 == extensions.size() ? " and " : ", ";
        list += "." + extensions[i];
    }
    return list;
}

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

std::string readOptionsProblem(const ReadOptions& options) {
    if (!options.encoding.empty() && !isKnownEncoding(options.encoding))
        return "unknown encoding '" + options.encoding + "'";
    const char32_t separator = options.separator;
    if (separator != 0 && (separator >= 0x80 || separator == U'\n' || separator == U'\r' || separator == U'"'))
        return "the separator must be one ASCII character other than a line end and the quote";
    return {};
}

Spreadsheet::Spreadsheet(File file, Format format, ReadOptions options, bool fromMemory)
    : _file(std::move(file)), _format(format), _options(std::move(options)), _fromMemory(fromMemory) {
    if (std::string problem = readOptionsProblem(_options); !problem.empty())
        throw Error(ErrorCode::invalidArgument, problem, _file.path());
}

Spreadsheet::Spreadsheet(File file, Format format, ReadOptions options)
    : Spreadsheet(std::move(file), format, std::move(options), false) {}

Spreadsheet::Spreadsheet(File file, ReadOptions options)
    : Spreadsheet(std::move(file), Format::xlsx, std::move(options), false) {
    const std::string extension = lowerExtension(_file);
    const std::optional<Format> format = formatOfExtension(extension);
    if (!format) {
        std::error_code ignored;
        const std::string& path = _file.path();
        const std::string what =
            std::filesystem::is_directory(path, ignored) ? path + " is a folder, not a file"
            : extension.empty()                          ? path + " has no extension that names its format"
                                : path + ": the extension '." + getExtension(_file) + "' names no format that is read";
        throw Error(ErrorCode::unsupportedFormat, what + "; the formats read are " + extensionList(), path);
    }
    _format = *format;
}

Spreadsheet Spreadsheet::fromBytes(std::span<const std::byte> bytes, Format format, std::string name,
                                   ReadOptions options) {
    Spreadsheet workbook(File(std::move(name)), format, std::move(options), true);
    const ThreadCap cap(workbook._options.threads);
    workbook._read(bytes);
    return workbook;
}

std::vector<std::string> Spreadsheet::getSupportedFileExtensions() {
    std::vector<std::string> extensions;
    for (const Format format : allFormats()) extensions.emplace_back(extensionOf(format));
    return extensions;
}

Spreadsheet& Spreadsheet::readSync() {
    if (_fromMemory) {
        throw Error(ErrorCode::invalidArgument, "a workbook read from bytes in memory has no file to read again",
                    _file.path());
    }
    const ThreadCap cap(_options.threads);
    if (_format != Format::csv && _format != Format::tsv) {
        // A workbook is mapped: its signature and directory are checked before anything else is read,
        // and only the entries read are touched.
        std::optional<MappedFile> file;
        try {
            file.emplace(_file);
        } catch (const std::exception& error) {
            _fail(error);
        }
        try {
            _read(std::as_bytes(std::span<const char>(file->view().data(), file->view().size())));
        } catch (const std::exception&) {
            // What a shortened file read as is not the file's: the shortening is the failure.
            try {
                file->checkUnchanged();
            } catch (const std::exception& changed) {
                _fail(changed);
            }
            throw;
        }
        try {
            file->checkUnchanged();
        } catch (const std::exception& error) {
            _fail(error);
        }
        return *this;
    }
    FileBytes bytes;
    try {
        bytes = readBytesInParts(_file);
    } catch (const std::exception& error) {
        _fail(error);
    }
    _read(std::as_bytes(std::span<const char>(bytes.data.get(), bytes.size)));
    return *this;
}

void Spreadsheet::_read(std::span<const std::byte> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    OrderedMap<std::shared_ptr<Sheet>> read;
    try {
        read = _format == Format::csv || _format == Format::tsv ? _parseWithQuilloIO(text)
                                                                : _parseWithSpreadsheetDecoder(text);
    } catch (const std::exception& error) {
        _fail(error);
    }
    // The sheets of this reading replace whatever an earlier one stored: a sheet the file has lost since
    // is gone too.
    sheets = std::move(read);
}

void Spreadsheet::_fail(const std::exception& error) const {
    const std::string& path = _file.path();
    const auto* typed = dynamic_cast<const Error*>(&error);
    const ErrorCode code = codeOf(error);
    const std::string place = typed != nullptr ? std::string(typed->place()) : std::string();
    const bool delimited = _format == Format::csv || _format == Format::tsv;
    std::string message = error.what();
    if (const auto* mismatch = dynamic_cast<const ContentMismatchError*>(&error)) {
        message = (path.empty() ? std::string("the bytes are") : path + " is") + " not " + formatPhrase(_format) +
                  " (" + mismatch->description() + ")";
    } else if (delimited && !place.empty() && code != ErrorCode::outOfMemory) {
        // "<file>, line 2: Invalid row!": the reader's words after the file and the line.
        message = (path.empty() ? place : path + ", " + place) + ": " + message;
    } else if (code == ErrorCode::outOfMemory) {
        message = path.empty() ? "not enough memory to read the workbook" : "not enough memory to read " + path;
        if (!place.empty()) message += " (" + place + ")";
    } else if (code == ErrorCode::encrypted) {
        // What the user can do about it; the reader's words (which record or part) stay nested.
        message = (path.empty() ? std::string("The workbook") : path) +
                  " is protected with a password; it cannot be read. Save a copy without the password.";
    } else if (dynamic_cast<const CsvError*>(&error) == nullptr &&
               dynamic_cast<const UnsupportedFormatError*>(&error) == nullptr &&
               dynamic_cast<const std::runtime_error*>(&error) != nullptr && !path.empty() &&
               message.find(path) == std::string::npos) {
        // The readers name the part and place; only here is the file known. Fixed messages, which
        // callers compare verbatim, and messages that already name the file pass unchanged.
        message = path + ": " + message;
    }
    std::throw_with_nested(Error(code, message, path, place));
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
    // A workbook without sheets hands out a sheet of its own each time: one shared by every workbook
    // would carry the rows one caller adds into another's.
    return sheets.empty() ? std::make_shared<Sheet>() : sheets.front().second;
}

std::vector<File> Spreadsheet::writeSync(const std::string& name, const File& target) const {
    std::vector<File> written;
    for (const auto& [sheetName, sheet] : sheets) {
        if (sheetName != name) continue;
        const File output = tsvFileOf(target, sheetName);
        const Sheet& content = *sheet;  // clang 14 cannot capture a structured binding
        writeAtomically(output, [&](const ByteSink& sink) { writeTsv(content, sink, _options.threads); });
        written.push_back(output);
    }
    return written;
}

File Spreadsheet::tsvFileOf(const File& target, const std::string& name) {
    // The name becomes part of a path: it must not lead elsewhere or cut the path short.
    if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
        throw Error(ErrorCode::invalidArgument,
                    "Sheet name '" + name + "' cannot be part of a file name: it holds a slash, a backslash or a NUL",
                    target.path());
    }
    const std::string stem = getName(target, /*withExtension=*/false);
    return File(target.parentPath() + kPlatformPathSeparator + stem + "_" + name + ".tsv");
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

void Spreadsheet::writeTsv(const Sheet& sheet, const ByteSink& sink, unsigned threads) {
    const ThreadCap cap(threads);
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

namespace {

// The text of the bytes as UTF-8: converted from the encoding a UTF-16 or UTF-32 byte-order mark names,
// or else the one the options name; else the bytes themselves, checked. A byte-order mark (UTF-8's
// too) cannot be mistaken for text, so it wins over the options: a run over many files may name the
// encoding of most. `converted` holds a converted text.
std::string_view delimitedText(std::string_view bytes, const ReadOptions& options, std::string& converted) {
    std::string encoding = dropByteOrderMark(bytes).size() < bytes.size() ? std::string() : options.encoding;
    std::string_view source = bytes;
    if (const std::optional<ByteOrderMark> mark = unicodeByteOrderMark(bytes)) {
        encoding = mark->encoding;
        source.remove_prefix(mark->length);
    }
    if (!encoding.empty()) {
        try {
            converted = convertToUtf8(source, encoding);
        } catch (const TextDecodingError& error) {
            const std::size_t offset = error.offset() + (bytes.size() - source.size());
            throw Error(ErrorCode::damaged, "not " + encoding + " text at byte offset " + std::to_string(offset), {},
                        "line " + std::to_string(error.line()));
        }
        return dropByteOrderMark(converted);
    }
    // UTF-8 errors end the reading here; every attempt below parses the same text. A byte-order mark
    // is passed over rather than erased, which would move the whole text.
    if (const std::optional<std::size_t> fault = findMalformedUtf8(bytes)) {
        // A workbook or a document named as text is said for what it is.
        const ContentKind kind = contentKindOf(bytes);
        if (kind != ContentKind::text && kind != ContentKind::unknown)
            throw ContentMismatchError(describeContent(kind));
        // Excel's plain CSV on Western systems is Windows-1252: the likeliest remedy is named.
        throw Error(ErrorCode::damaged,
                    "malformed UTF-8 at byte offset " + std::to_string(*fault) +
                        " (text in another encoding needs its name, e.g. --encoding windows-1252)",
                    {}, "line " + std::to_string(lineAt(bytes, *fault)));
    }
    return dropByteOrderMark(bytes);
}

// Refuses a text whose rows would pass the cell budget of a workbook, before they are made: each
// field costs a string of the sheet.
void checkFields(const CSV& csv, std::string_view text) {
    const auto most = static_cast<std::uint64_t>(limits::kMaxTableCells);
    if (csv.countFields(text, most) > most) {
        throw Error(ErrorCode::limitExceeded,
                    "the workbook's tables would hold more than " + std::to_string(limits::kMaxTableCells) + " cells");
    }
}

// Refuses rows that the sheet would pad past the cell budget, and cells whose texts pass the text
// budget, before the sheet is made of them.
void checkSheetOfRows(const std::vector<Row>& rows, std::string_view text) {
    std::size_t widest = 0;
    for (const Row& row : rows) widest = std::max(widest, row.size());
    SpreadsheetDecoder::_checkCellBudget(static_cast<std::int64_t>(rows.size()), static_cast<std::int64_t>(widest));
    // A cleaned cell is at most five times its bytes of text (a tab becomes "&tab;"): only a text
    // that large can pass the budget, and only then are the cells' bytes added up.
    if (text.size() <= limits::kMaxTextBytes / 5) return;
    std::uint64_t bytes = 0;
    for (const Row& row : rows) {
        for (const std::string& cell : row) bytes += cell.size();
    }
    SpreadsheetDecoder::_checkTextRoom(limits::kMaxTextBytes, 0, bytes);
}

std::vector<Row> readDelimitedRows(std::string_view bytes, Format format, const ReadOptions& options) {
    std::string converted;
    const std::string_view text = delimitedText(bytes, options, converted);
    // Each cell is cleaned as it is made, on the thread that parses it.
    const auto parse = [&](const CSV& csv) {
        checkFields(csv, text);
        return whileReading("the cells of its text",
                            [&] { return csv.withFieldFinisher(&cleanCell, &fieldsNeedNoCleaning).parseText(text); });
    };
    std::vector<Row> rows;
    if (options.separator != 0) {
        // The caller's separator replaces the choice below, and is not second-guessed.
        rows = parse(CSV::withSeparator(static_cast<char>(options.separator)));
    } else if (format == Format::tsv) {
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
    checkSheetOfRows(rows, text);
    return rows;
}

// What parsing delimited text in parts gave: the rows, or nothing when the parser refused the text.
struct DelimitedParts {
    std::unique_ptr<TsvRows> rows;
    std::size_t firstRowCells = 0;
};

// The rows of the text parsed a few megabytes at a time, each part cut after a line feed, so that only
// a part's rows are held as cells at once. A part the parser refuses is parsed again with the next one
// (a quoted field may go on over the cut), up to the end of the text; a refusal there gives nothing.
DelimitedParts parseDelimitedInParts(std::string_view text, const CSV& csv,
                                     const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
    constexpr std::size_t kPartBytes = std::size_t{8} << 20;
    const CSV finishing = csv.withFieldFinisher(&cleanCell, &fieldsNeedNoCleaning);
    DelimitedParts result{std::make_unique<TsvRows>(true)};
    std::size_t at = 0;
    std::size_t want = kPartBytes;
    do {
        std::size_t end = text.size();
        if (text.size() - at > want) {
            const std::size_t lineFeed = text.rfind('\n', at + want - 1);
            if (lineFeed != std::string_view::npos && lineFeed >= at) {
                end = lineFeed + 1;
            } else if (const std::size_t next = text.find('\n', at + want); next != std::string_view::npos) {
                end = next + 1;
            }
        }
        std::vector<Row> rows;
        try {
            rows = finishing.parseText(text.substr(at, end - at));
        } catch (const CsvError&) {
            if (end == text.size()) return {};
            want = std::max(want, end - at) * 2;
            continue;
        }
        if (at == 0 && !rows.empty()) result.firstRowCells = rows.front().size();
        for (const Row& row : rows) result.rows->addRow(row);
        at = end;
        want = kPartBytes;
        if (progress) progress(at, text.size());
    } while (at < text.size());
    return result;
}

// The rows readDelimitedRows gives, kept as TSV text: parsed in parts with the separators it tries, in
// its order, and held to the same budgets; whenever a parse fails, the text is read whole as
// readDelimitedRows reads it, for its error or its choice of separator.
std::unique_ptr<TsvRows> exportDelimitedRows(std::string_view bytes, Format format, const ReadOptions& options) {
    std::string converted;
    const std::string_view text = delimitedText(bytes, options, converted);
    const auto guessedWrong = [](const DelimitedParts& parts) {
        return parts.rows->rowCount() == 0 || parts.firstRowCells == 1;
    };
    const auto parse = [&](const CSV& csv) {
        checkFields(csv, text);
        return whileReading("the cells of its text",
                            [&] { return parseDelimitedInParts(text, csv, options.progress); });
    };
    DelimitedParts parts;
    if (options.separator != 0) {
        parts = parse(CSV::withSeparator(static_cast<char>(options.separator)));
    } else if (format == Format::tsv) {
        parts = parse(CSV::tsv());
    } else {
        parts = parse(CSV::comma());
        if (parts.rows && guessedWrong(parts)) parts = parse(CSV::semicolon());
        if (parts.rows && guessedWrong(parts)) parts = parse(CSV::tabFallback());
    }
    if (parts.rows) {
        parts.rows->finishAsWidest();
        // A cleaned cell is at most five times its bytes of text, as for the rows read whole.
        if (text.size() > limits::kMaxTextBytes / 5)
            SpreadsheetDecoder::_checkTextRoom(limits::kMaxTextBytes, 0, parts.rows->cellBytes());
        return std::move(parts.rows);
    }
    auto rows = std::make_unique<TsvRows>(true);
    std::vector<Row> parsed = readDelimitedRows(bytes, format, options);
    for (Row& row : parsed) {
        rows->addRow(row);
        Row().swap(row);  // its cells' memory is free for the text being kept
    }
    rows->finishAsWidest();
    return rows;
}

}  // namespace

OrderedMap<std::shared_ptr<Sheet>> Spreadsheet::_parseWithQuilloIO(std::string_view bytes) const {
    OrderedMap<std::shared_ptr<Sheet>> read;
    std::vector<Row> rows = readDelimitedRows(bytes, _format, _options);
    read.put("Sheet1", whileReading("sheet 'Sheet1'",
                                    [&] { return std::make_shared<Sheet>(Sheet::CleanedCells{}, std::move(rows)); }));
    return read;
}

void Spreadsheet::exportTsv(const TsvHandler& handle) const {
    if (_fromMemory) {
        throw Error(ErrorCode::invalidArgument, "a workbook read from bytes in memory has no file to read again",
                    _file.path());
    }
    const ThreadCap cap(_options.threads);
    std::optional<MappedFile> file;
    try {
        file.emplace(_file);
    } catch (const std::exception& error) {
        _fail(error);
    }
    // The handler's failure is the caller's own: it passes through the readers unchanged.
    std::exception_ptr handlerFailure;
    struct HandlerFailed {};
    const auto hand = [&](const std::string& name, const TsvRows& rows) {
        if (handlerFailure) throw HandlerFailed{};
        try {
            handle(name, [&](const ByteSink& sink) { rows.writeTsv(sink); });
        } catch (...) {
            handlerFailure = std::current_exception();
            throw HandlerFailed{};
        }
    };
    const std::string_view bytes = file->view();
    try {
        if (_format == Format::csv || _format == Format::tsv) {
            const std::unique_ptr<TsvRows> rows = exportDelimitedRows(bytes, _format, _options);
            file->checkUnchanged();
            hand("Sheet1", *rows);
        } else {
            // Each sheet is checked before it is handed on: what a shortened file read as is not the file's.
            TsvSheets exported([&](const std::string& name, const TsvRows& rows) {
                file->checkUnchanged();
                hand(name, rows);
            });
            // No part's whole text is held either: the memory of an export does not grow with the sheets.
            SpreadsheetDecoder::decode(bytes, exported, detail::ReadTuning{.boundedMemory = true}, _options);
        }
        file->checkUnchanged();
    } catch (const HandlerFailed&) {
        std::rethrow_exception(handlerFailure);
    } catch (const std::exception& error) {
        if (handlerFailure) std::rethrow_exception(handlerFailure);
        // A failure of what a shortened file read as is the shortening's.
        try {
            file->checkUnchanged();
        } catch (const std::exception& changed) {
            _fail(changed);
        }
        _fail(error);
    }
}

OrderedMap<std::shared_ptr<Sheet>> Spreadsheet::_parseWithSpreadsheetDecoder(std::string_view bytes) const {
    SheetCollector collector;
    SpreadsheetDecoder::decode(bytes, collector, {}, _options);
    OrderedMap<std::shared_ptr<Sheet>> read;
    for (auto& [name, sheet] : collector.releaseSheets()) read.put(name, std::make_shared<Sheet>(std::move(sheet)));
    return read;
}

}  // namespace kelvo
