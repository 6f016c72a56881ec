// Writes an address workbook of N rows x 10 columns (XLSX with shared strings, and the same rows as
// CSV) for the benchmarks: key, name, street, house number, postcode, city, country, phone,
// credit limit and a date with a date format.
#include <xlsxwriter.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Makes up address rows from a small random generator and writes each row to the XLSX sheet, the
// CSV file or both, as the options ask. The generator starts from a fixed state, and each value
// depends on how many draws came before it, so adding, dropping or moving a draw changes the rows
// that follow. make_address_workbook_xlsb.cpp repeats the generator, the word lists and the order
// of the draws; a change here has to be made there too, or the two workbooks stop being twins.
struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    std::uint32_t next(std::uint32_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The result lies in 0 to bound - 1, so bound must not be zero. The upper bits are used
        // because the low bits of such a generator repeat after short periods.
        return static_cast<std::uint32_t>((state >> 33) % bound);
    }
};

const char* const kNames[] = {"Bakkerij De Graaf", "Van Dijk Installatie", "Jansen & Zn",  "Peeters Bouw",
                              "Maes Logistiek",    "De Vries Groente",     "Claes Tuinen", "Bloemenhuis Flora"};
const char* const kStreets[] = {"Dorpsstraat",         "Kerkstraat", "Molenweg",   "Stationsplein",
                                "Grote Markt, zuid",   "Meir",       "Veldstraat", "Nieuwe Binnenweg",
                                "Koningin Astridlaan", "Oudegracht"};
const char* const kCities[] = {"Amsterdam", "Rotterdam", "Utrecht", "Antwerpen", "Gent", "Brussel", "Leuven"};

std::string csvField(const std::string& text) {
    // Plain text goes out as it is. Otherwise the field is wrapped in quotes and each quote inside
    // is doubled: a"b becomes "a""b". The street with a comma in kStreets is what needs this here.
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Writes a benchmark address workbook"};
    long rows = 10000;
    std::string xlsx;
    std::string csv;
    app.add_option("--rows", rows, "number of data rows")->check(CLI::PositiveNumber);
    app.add_option("--xlsx", xlsx, "XLSX file to write");
    app.add_option("--csv", csv, "CSV file to write");
    CLI11_PARSE(app, argc, argv);

    // Without --xlsx all three pointers stay null, and the tests on them below skip the sheet.
    lxw_workbook* book = xlsx.empty() ? nullptr : workbook_new(xlsx.c_str());
    lxw_worksheet* sheet = book ? workbook_add_worksheet(book, "Adressen") : nullptr;
    lxw_format* date = book ? workbook_add_format(book) : nullptr;
    if (date) format_set_num_format(date, "dd/mm/yyyy");
    std::ofstream out;
    if (!csv.empty()) out.open(csv, std::ios::binary);

    const char* header[] = {"Klant",  "Naam", "Straat",   "Huisnummer",    "Postcode",
                            "Plaats", "Land", "Telefoon", "Kredietlimiet", "Datum"};
    for (int c = 0; c < 10; ++c) {
        if (sheet) worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), header[c], nullptr);
        // A stream that was never opened still tests true at first. Without --csv the first header
        // text fails to write, which sets the error state and turns off the CSV output from there
        // on.
        if (out) out << (c ? "," : "") << header[c];
    }
    if (out) out << '\n';

    Random random;
    char text[64];
    // Starts at 1 because row 0 holds the header; r is both the sheet row and the number in the
    // key, so r = 42 gives K0000042.
    for (long r = 1; r <= rows; ++r) {
        auto row = static_cast<lxw_row_t>(r);
        std::snprintf(text, sizeof text, "K%07ld", r);
        std::string key = text;
        // The bounds of the draws for names, streets and cities must equal the lengths of their
        // arrays: 8, 10 and 7.
        std::string name = kNames[random.next(8)];
        std::string street = kStreets[random.next(10)];
        int number = 1 + static_cast<int>(random.next(300));
        std::snprintf(text, sizeof text, "%04u %c%c", 1000 + random.next(9000), 'A' + random.next(26),
                      'A' + random.next(26));
        std::string postcode = text;
        std::string city = kCities[random.next(7)];
        std::string country = random.next(2) ? "NL" : "BE";
        std::snprintf(text, sizeof text, "+31 6 %08u", random.next(100000000));
        std::string phone = text;
        double credit = random.next(1000000) / 100.0;
        // A day number from 43831 to 45330. The sheet shows it as a date through the cell format,
        // while the CSV gets the bare number.
        double serial = 43831 + random.next(1500);
        if (sheet) {
            worksheet_write_string(sheet, row, 0, key.c_str(), nullptr);
            worksheet_write_string(sheet, row, 1, name.c_str(), nullptr);
            worksheet_write_string(sheet, row, 2, street.c_str(), nullptr);
            worksheet_write_number(sheet, row, 3, number, nullptr);
            worksheet_write_string(sheet, row, 4, postcode.c_str(), nullptr);
            worksheet_write_string(sheet, row, 5, city.c_str(), nullptr);
            worksheet_write_string(sheet, row, 6, country.c_str(), nullptr);
            worksheet_write_string(sheet, row, 7, phone.c_str(), nullptr);
            worksheet_write_number(sheet, row, 8, credit, nullptr);
            worksheet_write_number(sheet, row, 9, serial, date);
        }
        if (out) {
            // Two decimals are kept even when they are zero, so 12.5 is written as 12.50. The
            // buffer can be reused, as phone already holds its own copy.
            std::snprintf(text, sizeof text, "%.2f", credit);
            out << key << ',' << csvField(name) << ',' << csvField(street) << ',' << number << ',' << postcode << ','
                << city << ',' << country << ',' << phone << ',' << text << ',' << serial << '\n';
        }
    }
    // Closing is what writes the XLSX file, so a path that cannot be written shows up here. It
    // also frees the workbook, sheet and format.
    if (book && workbook_close(book) != LXW_NO_ERROR) {
        std::cerr << "cannot write " << xlsx << '\n';
        return 1;
    }
    return 0;
}
