// Decoding XLSX workbooks built in memory: a 100,000 x 10 sheet of shared strings, whole and real
// numbers, dates, times, truth values and styled cells; and the styles part on its own.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "core/xml_document.h"
#include "core/zip_archive.h"
#include "spreadsheet/decoder/spreadsheet_decoder.h"
#include "spreadsheet/decoder/xlsx/xlsx_decoder.h"
#include "spreadsheet/sheet_sink.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

constexpr int kRows = 100000;
constexpr int kColumns = 10;
constexpr int kStrings = 5000;

// Writes the entries into a zip archive in memory and returns its bytes. The sources point into
// the strings of `entries` without copying them, and libzip reads them at zip_close, so the
// entries must stay unchanged until then.
std::string zipOf(const Entries& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    // Gives up this function's own reference on each way out, also when one of the checks below
    // throws.
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(target, &zip_source_free);
    // Now there are two references: one goes to the archive, which drops it on closing, and the
    // other stays with `keep` so that the result can be read back.
    zip_source_keep(target);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("cannot open the package for writing");
    for (const auto& [name, data] : entries) {
        zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
        if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            throw std::runtime_error("cannot add " + name);
        }
    }
    // The compression happens here; before this call the target holds no archive, so its size is
    // asked for only afterwards.
    if (zip_close(archive) != 0) throw std::runtime_error("cannot write the package");
    zip_stat_t stat;
    if (zip_source_stat(target, &stat) != 0 || zip_source_open(target) != 0)
        throw std::runtime_error("cannot read back");
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    zip_source_read(target, bytes.data(), bytes.size());
    zip_source_close(target);
    return bytes;
}

// Cell formats: 0 General, 1 date (id 14), 2 time (id 21), then `extra` coloured records.
std::string stylesPart(int extra) {
    // These two fills take the indexes 0 and 1, which is why the coloured record number i refers
    // to fill i + 2.
    std::string fills =
        "<fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>";
    std::string xfs =
        "<xf numFmtId=\"0\" fillId=\"0\"/><xf numFmtId=\"14\" fillId=\"0\"/><xf numFmtId=\"21\" fillId=\"0\"/>";
    for (int i = 0; i < extra; ++i) {
        // Adding 100000 and cutting two digits pads i to four: 7 becomes 100007, then "0007", and
        // the colour is FF000007. The colours differ from each other as long as `extra` is at most
        // 10000.
        fills += "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF00" + std::to_string(100000 + i).substr(2) +
                 "\"/><bgColor indexed=\"" + std::to_string(i % 80) + "\"/></patternFill></fill>";
        // The format ids run through 0 to 49, so among the coloured records some have date or time
        // formats too. Record i gets cell style index i + 3, after the three fixed ones.
        xfs += "<xf numFmtId=\"" + std::to_string(i % 50) + "\" fontId=\"0\" fillId=\"" + std::to_string(i + 2) +
               "\" borderId=\"0\" xfId=\"0\" applyFill=\"1\"/>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
           "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.0\"/></numFmts>"
           "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts><fills>" +
           fills + "</fills><cellStyleXfs count=\"1\"><xf numFmtId=\"0\"/></cellStyleXfs><cellXfs>" + xfs +
           "</cellXfs><dxfs count=\"0\"/></styleSheet>";
}

// Builds a whole workbook with one sheet, "Data". `extraStyles` must be at least 1, because column
// H uses style 3, the first coloured record.
std::string package(int rows, int extraStyles) {
    std::string strings = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    for (int i = 0; i < kStrings; ++i) strings += "<si><t>Straat " + std::to_string(i) + "</t></si>";
    strings += "</sst>";

    std::string sheet;
    // Reserves about 40 bytes a cell, 40 MB for the full sheet, so that the string seldom has to
    // move while it grows; a longer text would still fit.
    sheet.reserve(static_cast<std::size_t>(rows) * kColumns * 40);
    sheet += "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    for (int r = 1; r <= rows; ++r) {
        const std::string row = std::to_string(r);
        sheet += "<row r=\"" + row + "\" spans=\"1:10\">";
        // Appends one cell, taking the row number from the loop: column 'A' in row 12 gets the
        // reference A12. The attributes must begin with a space, since they follow the closing
        // quote directly.
        auto cell = [&](char column, const std::string& attributes, const std::string& value) {
            sheet += "<c r=\"";
            sheet += column;
            sheet += row + "\"" + attributes + "><v>" + value + "</v></c>";
        };
        // A shared string cell stores an index, not a text. The remainder keeps it within 0 to
        // 4999: row 5000 points at string 0 again.
        cell('A', " t=\"s\"", std::to_string(r % kStrings));
        cell('B', "", std::to_string(r * 7));
        cell('C', "", std::to_string(r) + ".25");
        // Date serials from 40000 to 44999, which style 1 turns into dates.
        cell('D', " s=\"1\"", std::to_string(40000 + r % 5000));
        // The remainder is appended as digits: row 5 gives 0.55 and row 96 gives 0.596. As parts
        // of a day these all lie between noon and half past two.
        cell('E', " s=\"2\"", "0.5" + std::to_string(r % 97));
        cell('F', " t=\"b\"", r % 2 == 0 ? "1" : "0");
        // Steps of 13 share no factor with 5000, so this column also reaches every string, but
        // neighbouring rows point 13 entries apart instead of at the next one.
        cell('G', " t=\"s\"", std::to_string((r * 13) % kStrings));
        cell('H', " s=\"3\"", std::to_string(r % 1000));
        // This text stands in the cell itself and does not go through the shared strings.
        cell('I', " t=\"str\"", "text " + row);
        // A negative number with an exponent: row 1500 gives -1500E-3, which is -1.5.
        cell('J', "", std::to_string(-r).append("E-3"));
        sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";

    const std::string type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // The parts are tied by ids: sheet "Data" names rId1, and the relationships lead from there to
    // worksheets/sheet1.xml, relative to xl/. Changing an id or path in one place breaks that
    // chain.
    return zipOf({
        {"xl/workbook.xml",
         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
         "<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" +
             type +
             "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
             "<Relationship Id=\"rId2\" Type=\"" +
             type +
             "styles\" Target=\"styles.xml\"/>"
             "<Relationship Id=\"rId3\" Type=\"" +
             type + "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/styles.xml", stylesPart(extraStyles)},
        {"xl/sharedStrings.xml", strings},
        {"xl/worksheets/sheet1.xml", sheet},
    });
}

void BM_DecodeWorkbook(benchmark::State& state) {
    const std::string bytes = package(kRows, 20);
    for (auto _ : state) {
        kelvo::SheetCollector sheets;
        kelvo::SpreadsheetDecoder::decode(bytes, sheets);
        const kelvo::OrderedMap<kelvo::Sheet> read = sheets.releaseSheets();
        const kelvo::Sheet* sheet = read.find("Data");
        // Makes sure that a decoder which drops rows or columns does not pass for a fast one.
        if (sheet == nullptr || sheet->data.size() != kRows || sheet->getColumnCount() != kColumns) {
            state.SkipWithError("unexpected sheet");
        }
        benchmark::DoNotOptimize(sheet);
    }
    // The library multiplies this kind of counter by the iterations itself, so the rows of a
    // single iteration are given.
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["package MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_DecodeWorkbook)->Unit(benchmark::kMillisecond);

// The styles part of a workbook with many cell formats: one read and parse of it, against the whole
// decoder on a package that holds little else. The five styles steps share one parse; the difference
// between the two shows what four more parses would cost.
void BM_ParseStylesPart(benchmark::State& state) {
    const std::string bytes = package(1, static_cast<int>(state.range(0)));
    // Opened once outside the loop: only inflating the part, the UTF-8 decoding and the parsing
    // are timed.
    const kelvo::ZipArchive archive(bytes);
    for (auto _ : state) {
        kelvo::XmlDocument document = kelvo::XmlDocument::parse(
            kelvo::decodeUtf8(archive.readRequired("xl/styles.xml"), "xl/styles.xml"), "xl/styles.xml");
        benchmark::DoNotOptimize(document.root());
    }
}
BENCHMARK(BM_ParseStylesPart)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_DecodeStylesHeavyWorkbook(benchmark::State& state) {
    const std::string bytes = package(1, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        kelvo::SheetCollector sheets;
        // Here opening the archive is inside the loop, unlike in BM_ParseStylesPart, so the
        // difference between the two benchmarks includes it.
        kelvo::XlsxDecoder decoder{kelvo::ZipArchive::borrowing(bytes), sheets};
        benchmark::DoNotOptimize(decoder.styles().cellStyles().data());
    }
}
BENCHMARK(BM_DecodeStylesHeavyWorkbook)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
