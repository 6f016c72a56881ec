#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/zip_archive.h"
#include "kelvo/ordered_map.h"
#include "kelvo/sheet.h"
#include "spreadsheet/decoder/read_tuning.h"
#include "spreadsheet/decoder/row_sink.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "spreadsheet/decoder/spreadsheet_table.h"

namespace kelvo::test {

// Keeps the rows as a table of typed values and style entries: what a decoder read, before any text
// is made of it.
class TableSink final : public RowSink {
public:
    std::unique_ptr<RowSink> emptyLikeThis() const override { return std::make_unique<TableSink>(); }
    bool wantsCleanTexts() const noexcept override { return false; }
    std::size_t rowCount() const noexcept override { return values.size(); }
    void addPlacesUpTo(std::size_t size) override;
    void addPlace() override;
    void storeRow(ValueRow& values, CellStyleRow& styles) override;
    void takeRow(RowSink& other, std::size_t index) override;
    // Cut and padded to exactly `rows` rows of `columns` entries.
    void finish(std::int64_t rows, std::int64_t columns) override;

    std::vector<ValueRow> values;
    std::vector<CellStyleRow> styles;
};

// The typed tables of a workbook, in workbook order.
class TableCollector final : public WorkbookSink {
public:
    std::unique_ptr<RowSink> newRows() const override { return std::make_unique<TableSink>(); }
    void addSheet(const std::string& name, std::unique_ptr<RowSink> rows, std::int64_t usedRows,
                  std::int64_t usedColumns) override;

    OrderedMap<SpreadsheetTable> tables;
};

// A workbook decoded into typed tables; the decoder keeps what their style entries point into.
struct Decoded {
    std::unique_ptr<std::string> bytes;
    std::unique_ptr<TableCollector> collector = std::make_unique<TableCollector>();
    std::unique_ptr<SpreadsheetDecoder> decoder;

    const OrderedMap<SpreadsheetTable>& tables() const { return collector->tables; }
    OrderedMap<SpreadsheetTable> releaseTables() { return std::move(collector->tables); }
    // Reads like the decoder pointer it stands for.
    const Decoded* operator->() const { return this; }
    Decoded* operator->() { return this; }
};

// Decoded as the workbook model decodes it (SpreadsheetDecoder::decode), into typed tables.
Decoded decodeTables(std::string bytes, const detail::ReadTuning& tuning = {}, const ReadOptions& options = {});

// Decoded by one decoder, which takes the archive, the sink, the tuning and the options.
template <typename Decoder>
Decoded decodeTablesWith(std::string bytes, const detail::ReadTuning& tuning = {}, const ReadOptions& options = {}) {
    Decoded decoded;
    decoded.bytes = std::make_unique<std::string>(std::move(bytes));
    decoded.decoder =
        std::make_unique<Decoder>(ZipArchive::borrowing(*decoded.bytes), *decoded.collector, tuning, options);
    return decoded;
}

// The options that read the cells as shown.
inline ReadOptions shownOptions() {
    ReadOptions options;
    options.values = CellValues::shown;
    return options;
}

// The sheets the workbook model makes of the bytes.
OrderedMap<Sheet> decodeSheets(std::string_view bytes, const detail::ReadTuning& tuning = {},
                               const ReadOptions& options = {});

// A decoded value as the tests show it: "-" for nothing, 'text' (a line feed as \n, a tab as \t),
// i12 for a whole number, r1.5 and r3.0 for real numbers, true, false.
std::string describe(const CellValue& value);

// The sheet a decoded table becomes: each value as its text, cleaned, each style entry as a style.
Sheet toSheet(const SpreadsheetTable& table);

}  // namespace kelvo::test
