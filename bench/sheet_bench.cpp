// The shared back end of every format: a decoded table converted to a sheet, the cleaning and
// indexing of a sheet's cells, and the sheet written as TSV.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kelvo/sheet.h"
#include "kelvo/spreadsheet.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "spreadsheet/sheet_sink.h"

namespace {

constexpr std::size_t kColumns = 10;

// Address-like cells: a unique key, short and long texts, whole and real numbers; now and then a
// text that the cleaning changes.
std::vector<kelvo::Row> makeRows(std::size_t rows) {
    std::vector<kelvo::Row> data(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        kelvo::Row& row = data[r];
        row.reserve(kColumns);
        row.push_back("K" + std::to_string(1000000 + r));
        row.push_back(r % 17 == 0 ? "  Bakkerij  De Graaf " : "Bakkerij De Graaf");
        row.push_back("Koningin Astridlaan");
        row.push_back(std::to_string(r % 300));
        row.push_back("5487 QH");
        row.push_back(r % 29 == 0 ? "Brussel\nCentrum" : "Brussel");
        row.push_back("BE");
        row.push_back("+31 6 39434056");
        row.push_back("1373.67");
        row.push_back("2020-09-02T00:00:00.000");
    }
    return data;
}

kelvo::SpreadsheetTable makeTable(std::size_t rows) {
    kelvo::SpreadsheetTable table;
    for (kelvo::Row& texts : makeRows(rows)) {
        kelvo::ValueRow values;
        for (std::size_t c = 0; c < texts.size(); ++c) {
            if (c == 3)
                values.emplace_back(std::int64_t{42});
            else if (c == 8)
                values.emplace_back(1373.67);
            else
                values.emplace_back(std::move(texts[c]));
        }
        table.tableRows.push_back(std::move(values));
        table.tableStyles.emplace_back(kColumns, &kelvo::CellStyle::defaultStyle());
    }
    table.usedRows = static_cast<std::int64_t>(rows);
    table.usedColumns = kColumns;
    return table;
}

// Decoded rows stored into the sink that makes sheet rows of them, as the decoders store them.
void BM_RowsToSheet(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        kelvo::SpreadsheetTable table = makeTable(static_cast<std::size_t>(state.range(0)));
        state.ResumeTiming();
        kelvo::SheetSink sink;
        for (std::size_t r = 0; r < table.tableRows.size(); ++r) {
            sink.addPlace();
            sink.storeRow(table.tableRows[r], table.tableStyles[r]);
        }
        sink.finish(table.usedRows, table.usedColumns);
        kelvo::Sheet sheet = sink.takeSheet();
        benchmark::DoNotOptimize(sheet.data.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * static_cast<std::int64_t>(kColumns));
}
BENCHMARK(BM_RowsToSheet)->Arg(100000)->Unit(benchmark::kMillisecond);

// Evening out, cleaning every cell and indexing rows and columns: what the constructor does.
void BM_SheetCleaning(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<kelvo::Row> rows = makeRows(static_cast<std::size_t>(state.range(0)));
        state.ResumeTiming();
        kelvo::Sheet sheet(std::move(rows));
        benchmark::DoNotOptimize(sheet.index.rows.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * static_cast<std::int64_t>(kColumns));
}
BENCHMARK(BM_SheetCleaning)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SheetToTsv(benchmark::State& state) {
    const kelvo::Sheet sheet(makeRows(static_cast<std::size_t>(state.range(0))));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = kelvo::Spreadsheet::toTsv(sheet);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_SheetToTsv)->Arg(100000)->Unit(benchmark::kMillisecond);

// The export as the tools run it, pieces handed to a sink that keeps nothing: the time is that of
// filling the pieces.
void BM_WriteTsv(benchmark::State& state) {
    const kelvo::Sheet sheet(makeRows(static_cast<std::size_t>(state.range(0))));
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        kelvo::Spreadsheet::writeTsv(sheet, [&](std::string_view piece) {
            bytes += piece.size();
            benchmark::DoNotOptimize(piece.data());
        });
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteTsv)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
