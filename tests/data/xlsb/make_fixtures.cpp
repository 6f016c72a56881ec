// Writes the .xlsb fixtures of the record writer (tests/support/xlsb_builder) next to this file; see
// make_fixtures.sh, which builds and runs it and has LibreOffice write each one's .xlsx twin.
#include <fstream>
#include <string>

#include "tests/support/xlsb_builder.h"

using namespace kelvo::test;

namespace {

void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Every kind of cell record, texts that need care, numbers near the edges of their texts.
XlsbBook cells() {
    XlsbBook book;
    book.sharedStrings = {"shared", "  spaced  out  ", "Grüße € 漢字 😀", "line\nbreak"};
    std::string rows = xlsbRow(0) + xlsbText(0, "Name") + xlsbText(1, "Number") + xlsbText(2, "Truth") +
                       xlsbText(3, "Error") + xlsbText(4, "Formula");
    rows += xlsbRow(1) + xlsbSharedString(0, 0) + xlsbNumber(1, 3.5) + xlsbBool(2, true) + xlsbError(3, 0x07) +
            xlsbFormulaNumber(4, 7);
    rows += xlsbRow(2) + xlsbSharedString(0, 1) + xlsbRk(1, (12345u << 2) | 0x3) + xlsbBool(2, false) +
            xlsbError(3, 0x2A) + xlsbFormulaText(4, "ab");
    rows += xlsbRow(3) + xlsbSharedString(0, 2) + xlsbRk(1, (42u << 2) | 0x2) + xlsbFormulaBool(2, true) +
            xlsbFormulaError(3, 0x0F) + xlsbFormulaNumber(4, 0.1 + 0.2);
    rows += xlsbRow(4) + xlsbSharedString(0, 3) + xlsbNumber(1, -1234567.125) + xlsbText(2, "tab\tinside") +
            xlsbError(3, 0x17) + xlsbFormulaNumber(4, 1.0 / 3);
    rows += xlsbRow(6) + xlsbText(0, "after a gap") + xlsbNumber(1, 1e15) + xlsbNumber(2, 123456789012.5) +
            xlsbError(3, 0x1D) + xlsbNumber(4, 1e-7);
    book.sheets = {{"Cells", rows}};
    return book;
}

// Number formats: built-in dates and times, custom codes, text, one decimal; the 1904 system in
// its own workbook.
XlsbBook dates(bool from1904) {
    XlsbBook book;
    book.date1904 = from1904;
    book.styles.formats = {xlsbFormat(164, "yyyy-mm-dd"), xlsbFormat(165, "hh:mm:ss"), xlsbFormat(166, "0.0"),
                           xlsbFormat(167, "dd/mm/yyyy hh:mm"), xlsbFormat(168, "[h]:mm")};
    const std::uint16_t ids[] = {14, 164, 165, 166, 167, 168, 49, 22, 2, 10};
    for (std::uint16_t id : ids) book.styles.xfs.push_back(xlsbXf(id));
    const double values[] = {45000, 45000.75, 0.5, 2.25, 36526.5, 1.5, 12, 40000.25, 3.14159, 0.125};
    std::string rows;
    for (std::uint32_t r = 0; r < 10; ++r) {
        rows += xlsbRow(r) + xlsbText(0, "format " + std::to_string(ids[r])) + xlsbNumber(1, values[r], r + 1) +
                xlsbNumber(2, values[r]);
    }
    book.sheets = {{"Dates", rows}};
    return book;
}

// Several sheets, hidden ones among them; backgrounds from each kind of colour and fill; merged
// cells and hidden rows and columns, which are read as cells like any other.
XlsbBook sheets() {
    XlsbBook book;
    book.styles.fills = {xlsbFill(1, xlsbRgb(0xFF0000)), xlsbFill(1, xlsbIndexed(13)), xlsbFill(1, xlsbRgb(0x00B050)),
                         xlsbFill(1, xlsbIndexed(44))};
    for (std::uint16_t fill = 2; fill < 6; ++fill) book.styles.xfs.push_back(xlsbXf(0, fill));
    std::string colours = xlsbRow(0);
    for (std::uint32_t c = 0; c < 4; ++c) colours += xlsbText(c, "fill " + std::to_string(c), c + 1);
    colours += xlsbRow(1) + xlsbNumber(0, 1) + xlsbNumber(1, 2, 2) + xlsbRow(3, true) + xlsbText(0, "hidden row") +
               xlsbText(5, "in a hidden column");
    book.sheets = {{"Colours", colours, xlsbMergeCell(1, 2, 1, 3), 0, xlsbHiddenColumns(5, 5)},
                   {"Hidden", xlsbRow(0) + xlsbText(0, "hidden sheet"), "", 1},
                   {"Empty", ""},
                   {"Last", xlsbRow(9) + xlsbNumber(3, 10)}};
    return book;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";
    write(dir + "/cells_writer.xlsb", makeXlsb(cells()));
    write(dir + "/dates_writer.xlsb", makeXlsb(dates(false)));
    write(dir + "/dates1904_writer.xlsb", makeXlsb(dates(true)));
    write(dir + "/sheets_writer.xlsb", makeXlsb(sheets()));
}
