#include "spreadsheet/decoder/spreadsheet_decoder.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "core/limits.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/utf8.h"
#include "spreadsheet/decoder/ods/ods_decoder.h"
#include "spreadsheet/decoder/row_converter.h"
#include "spreadsheet/decoder/xls/container.h"
#include "spreadsheet/decoder/xls/xls_decoder.h"
#include "spreadsheet/decoder/xlsb/xlsb_decoder.h"
#include "spreadsheet/decoder/xlsx/xlsx_decoder.h"
#include "spreadsheet/read_error.h"

namespace kelvo {
namespace {

constexpr std::string_view kOdsMimeType = "application/vnd.oasis.opendocument.spreadsheet";

bool isAscii(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Decodes one UTF-8 code point at `at` (input already checked by the caller's reading) and advances.
char32_t nextCodePoint(std::string_view text, std::size_t& at) noexcept {
    auto byte = [&](std::size_t i) -> char32_t { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    char32_t c = byte(at);
    if (c < 0x80) return ++at, c;
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    char32_t value = length == 4 ? c & 0x07 : length == 3 ? c & 0x0F : length == 2 ? c & 0x1F : c;
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(at + i) & 0x3F);
    at += length;
    return value;
}

}  // namespace

std::unique_ptr<SpreadsheetDecoder> SpreadsheetDecoder::decodeBytes(std::string bytes, Output output) {
    if (isCompoundDocument(bytes)) return _newXlsDecoder(bytes, output);
    return _newSpreadsheetDecoder(ZipArchive(std::move(bytes)), output);
}

std::unique_ptr<SpreadsheetDecoder> SpreadsheetDecoder::decodeBytes(FileBytes bytes, Output output) {
    if (isCompoundDocument(bytes.view())) return _newXlsDecoder(bytes.view(), output);
    return _newSpreadsheetDecoder(ZipArchive(std::move(bytes)), output);
}

std::unique_ptr<SpreadsheetDecoder> SpreadsheetDecoder::_newXlsDecoder(std::string_view bytes, Output output) {
    return std::make_unique<XlsDecoder>(bytes, output);
}

std::string SpreadsheetDecoder::columnLetters(std::int64_t column) {
    std::string letters;
    for (; column > 0; column = (column - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
    return letters;
}

std::unique_ptr<SpreadsheetDecoder> SpreadsheetDecoder::_newSpreadsheetDecoder(ZipArchive archive, Output output) {
    if (std::optional<std::string> mimetype = archive.read("mimetype")) {
        // Exactly the ODS type: a trailing line break or another type is not recognised.
        if (decodeUtf8(std::move(*mimetype), "mimetype") == kOdsMimeType) {
            return std::make_unique<OdsDecoder>(std::move(archive));
        }
        throw UnsupportedFormatError();
    }
    if (archive.contains("xl/workbook.xml")) {
        return std::make_unique<XlsxDecoder>(std::move(archive), XlsxDecoder::PartReading::streamed, output);
    }
    if (archive.contains(kXlsbWorkbookPart)) return std::make_unique<XlsbDecoder>(std::move(archive), output);
    throw UnsupportedFormatError();
}

bool SpreadsheetDecoder::_isEmptyRow(const ValueRow& row) noexcept {
    return std::all_of(row.begin(), row.end(), [](const CellValue& value) { return isNothing(value); });
}

void SpreadsheetDecoder::_countFilledRow(SpreadsheetTable& table, const ValueRow& row) noexcept {
    if (_isNotEmptyRow(row))
        table.usedRows = std::max(table.usedRows, static_cast<std::int64_t>(table.tableRows.size()));
}

void SpreadsheetDecoder::_countFilledColumn(SpreadsheetTable& table, const ValueRow& row,
                                            const CellValue& value) noexcept {
    if (!isNothing(value)) table.usedColumns = std::max(table.usedColumns, static_cast<std::int64_t>(row.size()));
}

void SpreadsheetDecoder::_checkCellBudget(std::int64_t rows, std::int64_t columns) {
    std::int64_t cells = 0;
    const bool overflow = __builtin_mul_overflow(rows, columns, &cells);
    if (overflow || cells > limits::kMaxTableCells) {
        std::string size = std::to_string(rows) + " rows by " + std::to_string(columns) + " columns";
        if (!overflow) size += " (" + std::to_string(cells) + " cells)";
        throw std::runtime_error("a table of " + size + " exceeds the limit of " +
                                 std::to_string(limits::kMaxTableCells) + " cells");
    }
}

void SpreadsheetDecoder::_checkCells(std::int64_t cells) const {
    if (cells > limits::kMaxTableCells - _cellsSpent) {
        throw std::runtime_error("the workbook's tables would hold more than " +
                                 std::to_string(limits::kMaxTableCells) + " cells");
    }
}

void SpreadsheetDecoder::_spendCells(std::int64_t cells) const {
    _checkCells(cells);
    _cellsSpent += cells;
}

void SpreadsheetDecoder::_spendText(std::uint64_t bytes, std::uint64_t copies) const {
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(bytes, copies, &total)) total = limits::kMaxTextBytes + 1;
    _checkText(0, total);
    _textBytesSpent += total;
}

void SpreadsheetDecoder::_checkText(std::uint64_t pending, std::uint64_t bytes) const {
    _checkTextRoom(_textRoom(), pending, bytes);
}

void SpreadsheetDecoder::_checkTextRoom(std::uint64_t room, std::uint64_t pending, std::uint64_t bytes) {
    if (pending > room || bytes > room - pending) {
        throw std::runtime_error("the workbook's texts would take more than " + std::to_string(limits::kMaxTextBytes) +
                                 " bytes");
    }
}

void SpreadsheetDecoder::_normalizeTable(SpreadsheetTable& table) {
    // Checked before any row is padded: a few far-apart values must not make the grid take memory
    // out of all proportion to the file.
    _checkCellBudget(table.usedRows, table.usedColumns);
    auto rows = static_cast<std::size_t>(table.usedRows);
    auto columns = static_cast<std::size_t>(table.usedColumns);
    if (table.tableRows.size() > rows) table.tableRows.resize(rows);
    if (table.tableStyles.size() > rows) table.tableStyles.resize(rows);
    for (ValueRow& row : table.tableRows) row.resize(columns);
    for (CellStyleRow& row : table.tableStyles) row.resize(columns, nullptr);
}

std::string SpreadsheetDecoder::valueToText(const CellValue& value) {
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& text) const { return text; }
        std::string operator()(std::int64_t whole) const { return wholeToText(whole); }
        std::string operator()(double real) const { return realToCellText(real); }
        std::string operator()(bool truth) const { return truth ? "true" : "false"; }
    };
    return std::visit(Visitor{}, value);
}

Sheet SpreadsheetDecoder::toSheet(SpreadsheetTable&& table) {
    const auto rows = static_cast<std::size_t>(table.usedRows);
    const auto columns = static_cast<std::size_t>(table.usedColumns);
    std::vector<Row> data(rows);
    std::vector<StyleRow> styles(rows);
    RowConverter converter;
    for (std::size_t r = 0; r < rows; ++r) {
        ValueRow* values = r < table.tableRows.size() ? &table.tableRows[r] : nullptr;
        CellStyleRow* cellStyles = r < table.tableStyles.size() ? &table.tableStyles[r] : nullptr;
        converter.convert(values, cellStyles, columns, data[r], styles[r]);
        // The converted row takes the place of the decoded one in memory, so the sheet grows as the
        // table shrinks.
        if (values != nullptr) ValueRow().swap(*values);
        if (cellStyles != nullptr) CellStyleRow().swap(*cellStyles);
    }
    table = SpreadsheetTable();
    return Sheet(Sheet::CleanedCells{}, std::move(data), std::move(styles));
}

OrderedMap<Sheet> SpreadsheetDecoder::releaseSheets() {
    OrderedMap<Sheet> sheets;
    for (auto& [name, table] : releaseTables()) sheets.put(name, toSheet(std::move(table)));
    return sheets;
}

std::pair<std::int64_t, std::int64_t> SpreadsheetDecoder::cellCoordsFromCellId(std::string_view cellId) {
    std::string letters;
    for (std::size_t at = 0; at < cellId.size();) {
        if (char32_t letter = _letterOnly(nextCodePoint(cellId, at))) letters += static_cast<char>(letter);
    }
    // The row is what follows as many user-perceived characters as there are letters.
    std::string rest = isAscii(cellId) && cellId.find("\r\n") == std::string_view::npos
                           ? std::string(cellId.substr(std::min(letters.size(), cellId.size())))
                           : getRange(cellId, static_cast<std::int64_t>(letters.size()));
    std::optional<std::int64_t> row = parseInteger(rest);
    if (!row)
        throw std::runtime_error("invalid cell reference '" + std::string(cellId) + "': '" + rest +
                                 "' is not a row number");
    return {lettersToNumeric(letters), *row};
}

std::int64_t SpreadsheetDecoder::lettersToNumeric(std::string_view letters) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    std::vector<char32_t> characters;
    for (std::size_t at = 0; at < letters.size();) characters.push_back(nextCodePoint(letters, at));
    std::int64_t sum = 0;
    std::int64_t weight = 1;
    for (std::size_t i = characters.size(); i-- > 0;) {
        char32_t letter = _letterOnly(characters[i]);
        std::int64_t value = letter == 0 ? 1 : static_cast<std::int64_t>(letter - U'A' + 1);
        if (weight > (kMax - sum) / value) return kMax;
        sum += value * weight;
        if (i == 0) break;
        if (weight > kMax / 26) return kMax;  // any further letter passes the largest number
        weight *= 26;
    }
    return sum;
}

char32_t SpreadsheetDecoder::_letterOnly(char32_t codePoint) noexcept {
    if (codePoint >= U'A' && codePoint <= U'Z') return codePoint;
    if (codePoint >= U'a' && codePoint <= U'z') return codePoint - 32;
    return 0;
}

}  // namespace kelvo
