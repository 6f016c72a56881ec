/*
 * Collects what a SpreadsheetDecoder reads as typed values and style entries, before these become
 * text. A decoder fills a TableSink with the rows of a sheet, and TableCollector::addSheet then
 * finishes that sink and moves its rows into a table stored under the sheet's name. The sink's two
 * vectors, values and styles, are grown and moved together, so one index means the same row in
 * both. decodeSheets goes through a SheetCollector instead, while toSheet makes a Sheet from a
 * typed table.
 */
#include "tests/support/decoded.h"

#include <utility>

#include "core/numbers.h"
#include "spreadsheet/sheet_sink.h"

namespace kelvo::test {

void TableSink::addPlacesUpTo(std::size_t size) {
    values.resize(size);
    styles.resize(size);
}

void TableSink::addPlace() {
    values.emplace_back();
    styles.emplace_back();
}

void TableSink::storeRow(ValueRow& rowValues, CellStyleRow& rowStyles) {
    values.back() = std::move(rowValues);
    styles.back() = std::move(rowStyles);
}

// `other` must be a TableSink as well, such as one from emptyLikeThis, because the cast is not
// checked. The row is moved out: `other` keeps its row count, but its row at `index` is no longer
// to be read.
void TableSink::takeRow(RowSink& other, std::size_t index) {
    auto& from = static_cast<TableSink&>(other);
    values.push_back(std::move(from.values[index]));
    styles.push_back(std::move(from.styles[index]));
}

void TableSink::finish(std::int64_t rows, std::int64_t columns) {
    // Comes before the resizes, so the check sees the counts before memory is taken for them.
    SpreadsheetDecoder::_checkCellBudget(rows, columns);
    const auto rowCount = static_cast<std::size_t>(rows);
    const auto columnCount = static_cast<std::size_t>(columns);
    values.resize(rowCount);
    styles.resize(rowCount);
    // With three rows stored, finish(5, 2) adds two empty rows and gives all five exactly two
    // entries, dropping longer tails.
    for (ValueRow& row : values) row.resize(columnCount);
    for (CellStyleRow& row : styles) row.resize(columnCount, nullptr);
}

void TableCollector::addSheet(const std::string& name, std::unique_ptr<RowSink> rows, std::int64_t usedRows,
                              std::int64_t usedColumns) {
    // Must run before the moves below, since it makes the rows match usedRows and usedColumns. The
    // cast after it relies on newRows, which makes TableSinks.
    rows->finish(usedRows, usedColumns);
    auto& sink = static_cast<TableSink&>(*rows);
    SpreadsheetTable table;
    table.tableRows = std::move(sink.values);
    table.tableStyles = std::move(sink.styles);
    table.usedRows = usedRows;
    table.usedColumns = usedColumns;
    tables.put(name, std::move(table));
}

Decoded decodeTables(std::string bytes, const detail::ReadTuning& tuning, const ReadOptions& options) {
    Decoded decoded;
    // The string sits on the heap so that its characters keep their address when the Decoded is
    // moved. A short string held directly would take them along and leave the decoder with a stale
    // reference.
    decoded.bytes = std::make_unique<std::string>(std::move(bytes));
    decoded.decoder = SpreadsheetDecoder::decode(*decoded.bytes, *decoded.collector, tuning, options);
    return decoded;
}

OrderedMap<Sheet> decodeSheets(std::string_view bytes, const detail::ReadTuning& tuning, const ReadOptions& options) {
    SheetCollector collector;
    SpreadsheetDecoder::decode(bytes, collector, tuning, options);
    return collector.releaseSheets();
}

Sheet toSheet(const SpreadsheetTable& table) {
    const auto rows = static_cast<std::size_t>(table.usedRows);
    const auto columns = static_cast<std::size_t>(table.usedColumns);
    std::vector<Row> data(rows);
    std::vector<StyleRow> styles(rows);
    RowConverter converter;
    for (std::size_t r = 0; r < rows; ++r) {
        // A copy, because the table is const and convert takes pointers to rows it may change. A
        // row index past the end of the table gives an empty row.
        ValueRow values = r < table.tableRows.size() ? table.tableRows[r] : ValueRow();
        CellStyleRow cellStyles = r < table.tableStyles.size() ? table.tableStyles[r] : CellStyleRow();
        converter.convert(&values, &cellStyles, columns, data[r], styles[r]);
    }
    return Sheet(Sheet::CleanedCells{}, std::move(data), std::move(styles));
}

std::string describe(const CellValue& value) {
    struct Visitor {
        std::string operator()(std::monostate) const { return "-"; }
        std::string operator()(const std::string& text) const {
            std::string shown = "'";
            for (char c : text)
                shown += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
            return shown + "'";
        }
        std::string operator()(std::int64_t whole) const { return "i" + wholeToText(whole); }
        std::string operator()(double real) const { return "r" + realToCellText(real); }
        std::string operator()(bool truth) const { return truth ? "true" : "false"; }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace kelvo::test
