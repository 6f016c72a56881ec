// Writes the address workbook of make_address_workbook.cpp, the same rows from the same random
// sequence, as a binary workbook (.xlsb) through the tests' record writer: texts as shared strings,
// whole numbers as RK numbers, the rest as reals, the date column under dd/mm/yyyy. The XLSX that
// make_address_workbook writes for the same row count is its twin in the benchmarks.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <unordered_map>

#include "tests/support/xlsb_builder.h"

namespace {

// Draws the rows, encodes them as one long string of row and cell records, and packs that string
// into a workbook at the end. Texts go through Strings, which gives each distinct text a number;
// the cells hold only that number. The table of texts is complete only after the last row, so the
// book is put together after the loop. The generator, word lists and order of draws must stay in
// step with make_address_workbook.cpp.
struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    std::uint32_t next(std::uint32_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>((state >> 33) % bound);
    }
};

const char* const kNames[] = {"Bakkerij De Graaf", "Van Dijk Installatie", "Jansen & Zn",  "Peeters Bouw",
                              "Maes Logistiek",    "De Vries Groente",     "Claes Tuinen", "Bloemenhuis Flora"};
const char* const kStreets[] = {"Dorpsstraat",         "Kerkstraat", "Molenweg",   "Stationsplein",
                                "Grote Markt, zuid",   "Meir",       "Veldstraat", "Nieuwe Binnenweg",
                                "Koningin Astridlaan", "Oudegracht"};
const char* const kCities[] = {"Amsterdam", "Rotterdam", "Utrecht", "Antwerpen", "Gent", "Brussel", "Leuven"};

class Strings {
public:
    std::uint32_t index(const std::string& text) {
        // The size before the insert is the place the text will take in _texts, so an index always
        // matches its position. A text seen before keeps its first index and the new number is
        // dropped. The ten header texts get 0 to 9, then K0000001 gets 10.
        auto [at, added] = _indexes.try_emplace(text, static_cast<std::uint32_t>(_texts.size()));
        if (added) _texts.push_back(text);
        return at->second;
    }
    // Empties the list but not the map, so index must not be called after this.
    std::vector<std::string> take() { return std::move(_texts); }

private:
    std::unordered_map<std::string, std::uint32_t> _indexes;
    std::vector<std::string> _texts;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace kelvo::test;
    CLI::App app{"Writes a benchmark address workbook as .xlsb"};
    long rows = 10000;
    std::string xlsb;
    app.add_option("--rows", rows, "number of data rows")->check(CLI::PositiveNumber);
    app.add_option("--xlsb", xlsb, "XLSB file to write")->required();
    CLI11_PARSE(app, argc, argv);

    Strings strings;
    std::string cells;
    // A rough size per row, to spare the string repeated growth; a wrong guess costs only time or
    // memory.
    cells.reserve(static_cast<std::size_t>(rows) * 150);
    const char* header[] = {"Klant",  "Naam", "Straat",   "Huisnummer",    "Postcode",
                            "Plaats", "Land", "Telefoon", "Kredietlimiet", "Datum"};
    cells += xlsbRow(0);
    for (std::uint32_t c = 0; c < 10; ++c) cells += xlsbSharedString(c, strings.index(header[c]));

    Random random;
    char text[64];
    auto number = [&](std::uint32_t column, double value, std::uint32_t xf) {
        const auto whole = static_cast<std::int32_t>(value);
        // An RK number holds a signed whole number of 30 bits above two flag bits, and 0x2 marks
        // it as whole: 7 becomes 7 * 4 + 2 = 30. A credit of 12.00 goes this way too, while 12.34
        // is written as a real. The value must fit in 32 bits for the cast above; the largest
        // passed here is 45330.
        if (whole == value && whole < (1 << 29) && whole >= -(1 << 29)) {
            cells += xlsbRk(column, (static_cast<std::uint32_t>(whole) << 2) | 0x2, xf);
        } else {
            cells += xlsbNumber(column, value, xf);
        }
    };
    for (long r = 1; r <= rows; ++r) {
        // The row record comes before its cells, which follow in column order, 0 to 9.
        cells += xlsbRow(static_cast<std::uint32_t>(r));
        std::snprintf(text, sizeof text, "K%07ld", r);
        // index makes its own string of the text, so the buffer is free for the next snprintf.
        cells += xlsbSharedString(0, strings.index(text));
        cells += xlsbSharedString(1, strings.index(kNames[random.next(8)]));
        cells += xlsbSharedString(2, strings.index(kStreets[random.next(10)]));
        number(3, 1 + static_cast<int>(random.next(300)), 0);
        std::snprintf(text, sizeof text, "%04u %c%c", 1000 + random.next(9000), 'A' + random.next(26),
                      'A' + random.next(26));
        cells += xlsbSharedString(4, strings.index(text));
        cells += xlsbSharedString(5, strings.index(kCities[random.next(7)]));
        cells += xlsbSharedString(6, strings.index(random.next(2) ? "NL" : "BE"));
        std::snprintf(text, sizeof text, "+31 6 %08u", random.next(100000000));
        cells += xlsbSharedString(7, strings.index(text));
        number(8, random.next(1000000) / 100.0, 0);
        // The only column with xf 1; the other numbers pass 0.
        number(9, 43831 + random.next(1500), 1);
    }
    XlsbBook book;
    // The id 164 ties the date format to the xf that uses it, so both lines must change together.
    book.styles.formats = {xlsbFormat(164, "dd/mm/yyyy")};
    book.styles.xfs = {xlsbXf(164)};
    // Only now, since every index call has been made.
    book.sharedStrings = strings.take();
    book.sheets = {{"Adressen", std::move(cells)}};
    std::ofstream out(xlsb, std::ios::binary);
    out << makeXlsb(book);
    // A failed open also leaves the stream in an error state, so this one test covers it as well.
    if (!out) {
        std::cerr << "cannot write " << xlsb << '\n';
        return 1;
    }
    return 0;
}
