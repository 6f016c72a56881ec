// Decoding an OpenDocument spreadsheet written the way LibreOffice writes it: every row ends in an
// empty cell repeated to the last column, equal neighbours share one repeated cell, and the table
// ends in an empty row repeated to the last sheet row. The whole path is measured: inflating
// content.xml, the UTF-8 check, the XML reading, the styles and the table; once streamed (the way
// files are read) and once through a tree of the whole document (the fallback for unusual ones).
#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "spreadsheet/decoder/ods/ods_decoder.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "spreadsheet/sheet_sink.h"

namespace {

constexpr int kRows = 100000;  // rows with values, 10 cells each once expanded

// Builds content.xml as one string. With trailingRepeats false the values stay the same, but the
// empty cell closing each row is left out, the empty rows hold a single plain cell, and the
// closing empty row is not written.
std::string contentXml(bool trailingRepeats) {
    std::string xml =
        R"(<?xml version="1.0" encoding="UTF-8"?>)"
        R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
        R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
        R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
        R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" )"
        R"(xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0">)"
        R"(<office:automatic-styles>)"
        R"(<style:style style:name="ce1" style:family="table-cell"><style:table-cell-properties fo:background-color="#ffff00"/></style:style>)"
        R"(<style:style style:name="ce2" style:family="table-cell" style:data-style-name="N10"/>)"
        R"(</office:automatic-styles><office:body><office:spreadsheet><table:table table:name="Klanten">)"
        R"(<table:table-column table:number-columns-repeated="16384"/>)";
    // The ten columns written for each row plus these 16374 make 16384, the same count that the
    // column declaration above gives.
    const std::string lastCell = trailingRepeats ? R"(<table:table-cell table:number-columns-repeated="16374"/>)" : "";
    const std::string emptyRow =
        trailingRepeats ? R"(<table:table-cell table:number-columns-repeated="16384"/>)" : "<table:table-cell/>";
    for (int row = 1; row <= kRows; ++row) {
        const std::string n = std::to_string(row);
        xml += R"(<table:table-row table:style-name="ro1">)";
        xml += R"(<table:table-cell office:value-type="string" calcext:value-type="string"><text:p>Klant )" + n +
               "</text:p></table:table-cell>";
        xml += R"(<table:table-cell office:value-type="float" office:value=")" + n +
               R"(" calcext:value-type="float"><text:p>)" + n + "</text:p></table:table-cell>";
        // One element stands for columns three to five, so a reader has to expand it to three
        // cells with value 5 and the fill of ce1.
        xml +=
            R"(<table:table-cell table:style-name="ce1" table:number-columns-repeated="3" office:value-type="float" )"
            R"(office:value="5" calcext:value-type="float"><text:p>5</text:p></table:table-cell>)";
        // The stored value and the shown text differ here (0.25 against 25%), as they do for the
        // date in the next cell, which shows no time.
        xml += R"(<table:table-cell table:style-name="ce2" office:value-type="percentage" office:value="0.25" )"
               R"(calcext:value-type="percentage"><text:p>25%</text:p></table:table-cell>)";
        xml += R"(<table:table-cell office:value-type="date" office:date-value="2023-03-15T10:20:30" )"
               R"(calcext:value-type="date"><text:p>15-03-23</text:p></table:table-cell>)";
        // The eighth column is empty but lies between values: it must still take up a place, or
        // the two cells after it would land one column too far left.
        xml += "<table:table-cell/>";
        // The paragraph is not one run of text: a space element and a nested span split it, so its
        // text has to be gathered from several nodes.
        xml += R"(<table:table-cell office:value-type="string" calcext:value-type="string"><text:p>Straat <text:s/>)" +
               n + ", bus <text:span text:style-name=\"T1\">2</text:span></text:p></table:table-cell>";
        // The raw string needs the ~ delimiter because the formula ends in a parenthesis followed
        // by a quote, which would close a plain raw string.
        xml += R"~(<table:table-cell table:formula="of:=TRUE()" office:value-type="float" office:value="1" )~"
               R"(calcext:value-type="float"><text:p>TRUE</text:p></table:table-cell>)";
        xml += lastCell + "</table:table-row>";
        // After every hundredth row come two empty rows in one repeated element, 1000 such pairs
        // in all. They lie between rows with values, except for the pair after row 100000.
        if (row % 100 == 0)
            xml += R"(<table:table-row table:number-rows-repeated="2">)" + emptyRow + "</table:table-row>";
    }
    if (trailingRepeats)
        xml += R"(<table:table-row table:number-rows-repeated="1046576">)" + emptyRow + "</table:table-row>";
    return xml + "</table:table></office:spreadsheet></office:body></office:document-content>";
}

// Zips the mimetype and content.xml in memory and returns the bytes. libzip neither copies nor
// frees the two buffers and reads them only in zip_close, so both strings must live until then.
std::string package(bool trailingRepeats) {
    const std::string mimetype = "application/vnd.oasis.opendocument.spreadsheet";
    const std::string content = contentXml(trailingRepeats);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    // Opening the archive hands it one reference to the target, which zip_close gives up. This
    // extra reference keeps the written bytes readable afterwards.
    zip_source_keep(target);
    zip_t* za = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    zip_source_t* first = zip_source_buffer_create(mimetype.data(), mimetype.size(), 0, &error);
    zip_source_t* second = zip_source_buffer_create(content.data(), content.size(), 0, &error);
    // The checks short-circuit from left to right, so nothing is added to an archive that failed
    // to open, the mimetype becomes the first entry, and closing comes last.
    if (za == nullptr || first == nullptr || second == nullptr || zip_file_add(za, "mimetype", first, 0) < 0 ||
        zip_file_add(za, "content.xml", second, 0) < 0 || zip_close(za) != 0) {
        throw std::runtime_error("cannot build the benchmark package");
    }
    zip_stat_t st;
    // The size of the package is known only now that zip_close has written it.
    zip_source_stat(target, &st);
    std::string bytes(st.size, '\0');
    zip_source_open(target);
    zip_source_read(target, bytes.data(), bytes.size());
    zip_source_close(target);
    zip_source_free(target);
    return bytes;
}

// Argument: 1 for LibreOffice's trailing repeats, 0 for the same values without them; the two
// should take about the same time.
void BM_OdsDecode(benchmark::State& state) {
    const bool trailingRepeats = state.range(0) != 0;
    // Built ahead of the loop, so neither the XML nor its compression is timed.
    const std::string bytes = package(trailingRepeats);
    for (auto _ : state) {
        kelvo::SheetCollector sheets;
        kelvo::SpreadsheetDecoder::decode(bytes, sheets);
        const kelvo::OrderedMap<kelvo::Sheet> read = sheets.releaseSheets();
        // The tenth column holds a value in each written row, so the right width is 10 in both
        // variants; keeping the repeated empty cells would give 16384.
        if (read.front().second.getColumnCount() != 10) throw std::runtime_error("unexpected table width");
        benchmark::DoNotOptimize(read.front().second.data.data());
    }
    // Only rows with values count, not the empty ones. The counter divides the total by the time
    // taken: 10 iterations in 2 seconds give 500,000 rows/s.
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
    state.counters["package_MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_OdsDecode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The same document (with LibreOffice's trailing repeats) through the tree of the whole document.
void BM_OdsDecodeWholeDocument(benchmark::State& state) {
    const std::string bytes = package(true);
    for (auto _ : state) {
        kelvo::SheetCollector sheets;
        // No method of the decoder is called: its constructor does all the decoding, and the
        // sheets can be taken from the collector right after it.
        kelvo::OdsDecoder decoder(kelvo::ZipArchive::borrowing(bytes), sheets, {.stream = false});
        benchmark::DoNotOptimize(sheets.releaseSheets().front().second.data.data());
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OdsDecodeWholeDocument)->Unit(benchmark::kMillisecond);

}  // namespace
