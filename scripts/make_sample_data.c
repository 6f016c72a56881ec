/* Writes the sample workbooks of the import job: a customer list and a list of delivery addresses
 * with Dutch and Belgian streets. Deterministic, so the committed files only change on purpose.
 * Keys come in mixed case and with outer blanks, some address cells hold a line break or a tab,
 * and some addresses belong to no customer. */
#include <stdio.h>
#include <string.h>
#include <xlsxwriter.h>

/* Shared by every draw in the program, so the output depends on the order of the calls to next()
   as well as on this seed. Adding, removing or moving one draw changes all values after it, in
   both workbooks. */
static unsigned long long state = 20220922ULL;
/* A linear congruential step, wrapping modulo 2^64 by unsigned arithmetic. The shift drops the low
   33 bits, which repeat with short periods in such a generator, and the remainder gives 0 to bound
   - 1. bound must not be 0. */
static unsigned next(unsigned bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (unsigned)((state >> 33) % bound);
}

/* Sixteen entries, matched by the literal next(16) at the places that pick one; change both
   together. */
static const char* names[] = {"Bakkerij De Graaf", "Van Dijk Installatie", "Jansen & Zn",     "Peeters Bouw",
                              "Maes Logistiek",    "De Vries Groente",     "Claes Tuinen",    "Bloemenhuis Flora",
                              "Smit Metaal",       "Vermeulen Transport",  "Mertens Keukens", "Hendriks Dakwerken",
                              "Willems Elektro",   "Dubois Meubelen",      "Bakker Vis",      "Janssens Drukwerk"};
static const char* streets[] = {
    "Dorpsstraat", "Kerkstraat",       "Molenweg",          "Stationsplein",       "Grote Markt",
    "Meir",        "Veldstraat",       "Nieuwe Binnenweg",  "Koningin Astridlaan", "Rue de la Loi",
    "Oudegracht",  "Steenweg op Gent", "Lange Nieuwstraat", "Brusselsesteenweg",   "Coolsingel",
    "Vrijthof"};
/* Postcode first, then city. Both city tables need six rows, because one drawn index serves
   whichever country was picked. */
static const char* nlCities[][2] = {{"1012 AB", "Amsterdam"}, {"3011 AD", "Rotterdam"},  {"3511 LX", "Utrecht"},
                                    {"9711 LM", "Groningen"}, {"6211 CK", "Maastricht"}, {"5611 AB", "Eindhoven"}};
static const char* beCities[][2] = {{"2000", "Antwerpen"}, {"9000", "Gent"},   {"1000", "Brussel"},
                                    {"3000", "Leuven"},    {"8000", "Brugge"}, {"3500", "Hasselt"}};

/* The key of customer n as a person would have typed it. */
static void keyText(char* out, size_t size, int n, int variant) {
    /* For n = 42 the variants 0 to 4 give "K0042", "k0042", " K0042 ", "K0042  " and "  k0042":
       one key once trimmed and compared without case. */
    switch (variant % 5) {
        case 0:
            snprintf(out, size, "K%04d", n);
            break;
        case 1:
            snprintf(out, size, "k%04d", n);
            break;
        case 2:
            snprintf(out, size, " K%04d ", n);
            break;
        case 3:
            snprintf(out, size, "K%04d  ", n);
            break;
        default:
            snprintf(out, size, "  k%04d", n);
            break;
    }
}

int main(int argc, char** argv) {
    const char* dir = argc > 1 ? argv[1] : ".";
    char path[4096];
    char key[32];
    char text[256];

    snprintf(path, sizeof path, "%s/Klanten 13-09.xlsx", dir);
    lxw_workbook* customers = workbook_new(path);
    lxw_worksheet* sheet = workbook_add_worksheet(customers, "Blad1");
    lxw_format* header = workbook_add_format(customers);
    format_set_bold(header);
    format_set_bg_color(header, 0xDDEBF7);
    worksheet_write_string(sheet, 0, 0, "Klantnummer", header);
    worksheet_write_string(sheet, 0, 1, "Naam", header);
    worksheet_write_string(sheet, 0, 2, "Plaats", header);
    for (int i = 1; i <= 50; ++i) {
        int n = i * 2; /* customers have even numbers; odd numbers are unknown */
        keyText(key, sizeof key, n, next(5));
        worksheet_write_string(sheet, i, 0, key, NULL);
        worksheet_write_string(sheet, i, 1, names[next(16)], NULL);
        /* Two draws per row whichever country wins, since only the chosen branch is evaluated. */
        worksheet_write_string(sheet, i, 2, next(2) ? nlCities[next(6)][1] : beCities[next(6)][1], NULL);
    }
    /* Closing is what writes the file and frees the workbook with its sheets and formats, so sheet
       and header are assigned anew below. A failure here ends the program before the second
       workbook is begun. */
    if (workbook_close(customers) != LXW_NO_ERROR) return 1;

    snprintf(path, sizeof path, "%s/morlin klant afleveradressen.xlsx", dir);
    lxw_workbook* addresses = workbook_new(path);
    sheet = workbook_add_worksheet(addresses, "Blad1");
    header = workbook_add_format(addresses);
    format_set_bold(header);
    format_set_bg_color(header, 0xDDEBF7);
    lxw_format* date = workbook_add_format(addresses);
    format_set_num_format(date, "dd/mm/yyyy");
    const char* titles[] = {"Klantnummer", "Naam", "Straat",           "Huisnummer", "Postcode",
                            "Plaats",      "Land", "Laatste levering", "Opmerking"};
    for (int c = 0; c < 9; ++c) worksheet_write_string(sheet, 0, c, titles[c], header);
    for (int i = 1; i <= 200; ++i) {
        /* Draws 1 to 110 while customers hold the even numbers 2 to 100, so 102 to 110 are unknown
           too. */
        int n = 1 + next(110);
        keyText(key, sizeof key, n, next(5));
        int belgian = next(2);
        /* Drawn once and used for two columns, so postcode and city agree: index 2 gives "1000"
           and "Brussel", or "3511 LX" and "Utrecht". */
        int city = next(6);
        worksheet_write_string(sheet, i, 0, key, NULL);
        /* Drawn independently of the customer list, so the same key may carry another name there;
           only the key links the two files. */
        worksheet_write_string(sheet, i, 1, names[next(16)], NULL);
        worksheet_write_string(sheet, i, 2, streets[next(16)], NULL);
        worksheet_write_number(sheet, i, 3, 1 + next(240), NULL);
        worksheet_write_string(sheet, i, 4, belgian ? beCities[city][0] : nlCities[city][0], NULL);
        worksheet_write_string(sheet, i, 5, belgian ? beCities[city][1] : nlCities[city][1], NULL);
        worksheet_write_string(sheet, i, 6, belgian ? "BE" : "NL", NULL);
        /* A date is stored as a day serial and needs the date format to show as one. The range
           runs from 1 January to 17 September. */
        worksheet_write_number(sheet, i, 7, 44562 + next(260), date); /* a day in 2022 */
        /* Three of the eight outcomes write a remark; the other five leave the cell unwritten. */
        switch (next(8)) {
            case 0:
                worksheet_write_string(sheet, i, 8, "Achterom\nbellen bij de buren", NULL);
                break;
            case 1:
                worksheet_write_string(sheet, i, 8, "Laden\tvoor 10 uur", NULL);
                break;
            case 2:
                /* This case alone takes an extra draw, which shifts the sequence for the rows that
                   follow. */
                snprintf(text, sizeof text, "  Poort %u  ", 1 + next(9));
                worksheet_write_string(sheet, i, 8, text, NULL);
                break;
            default:
                break;
        }
    }
    if (workbook_close(addresses) != LXW_NO_ERROR) return 1;
    return 0;
}
