/* Writes the XLSX fixtures of the decoder tests with libxlsxwriter, an independent writer of the
 * format: shared and rich strings, numbers, truth values, dates and times under several number
 * formats, formulas with and without stored results, fills, a merged area, several sheets. */
#include <stdio.h>
#include <stdlib.h>
#include <xlsxwriter.h>

/* Ends the program with status 1 at the first failure, so a script that runs it sees the error.
   The caller passes the file name as what, which then heads the message on stderr. */
static void check(lxw_error error, const char* what) {
    if (error != LXW_NO_ERROR) {
        fprintf(stderr, "%s: %s\n", what, lxw_strerror(error));
        exit(1);
    }
}

/* A fixed creation time keeps the fixtures byte for byte the same from run to run. */
static lxw_workbook* newWorkbook(const char* name) {
    /* With created left at zero, libxlsxwriter would store the current time in the file, and two
       runs would differ. Members not named here are zero, which leaves those properties unset. */
    static lxw_doc_properties properties = {.title = "Decoder fixture", .created = 1678838400};
    lxw_workbook* book = workbook_new(name);
    check(workbook_set_properties(book, &properties), name);
    return book;
}

/* The format belongs to the workbook: workbook_close frees it, so callers neither free it nor use
   it after closing. */
static lxw_format* numberFormat(lxw_workbook* book, const char* code) {
    lxw_format* format = workbook_add_format(book);
    format_set_num_format(format, code);
    return format;
}

/* Selects a format by its number in the file format's own list. The styles then carry no code text
   for it, so a reader has to know the meaning of the number itself. */
static lxw_format* builtInFormat(lxw_workbook* book, uint8_t index) {
    lxw_format* format = workbook_add_format(book);
    format_set_num_format_index(format, index);
    return format;
}

/* Rows and columns count from 0 in these calls, while formulas use sheet names for cells: row 3,
   column 2 is C4. A NULL format leaves the cell in the default style. */
static void writeCells(void) {
    lxw_workbook* book = newWorkbook("cells.xlsx");
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Cells");
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_format* italic = workbook_add_format(book);
    format_set_italic(italic);

    worksheet_write_string(sheet, 0, 0, "text", NULL);
    /* Spaces at both ends and doubled inside, which a reader that trims or collapses white space
       would lose. */
    worksheet_write_string(sheet, 0, 1, "  two  spaces  ", NULL);
    worksheet_write_string(sheet, 0, 2, "line\nbreak", NULL);
    worksheet_write_string(sheet, 0, 3, "tab\there", NULL);
    /* XML parsers turn a bare CR LF into a single LF, so whether the CR survives depends on how it
       is escaped in the file and decoded again. */
    worksheet_write_string(sheet, 0, 4, "cr\r\nlf", NULL);

    /* UTF-8 spelled as byte escapes keeps the texts independent of the encoding of this source.
       The three cells hold characters of two, three and four bytes; the last lies beyond 16 bits
       and needs a surrogate pair in UTF-16. */
    worksheet_write_string(sheet, 1, 0, "caf\xC3\xA9", NULL);
    worksheet_write_string(sheet, 1, 1, "\xE6\xBC\xA2\xE5\xAD\x97", NULL);
    worksheet_write_string(sheet, 1, 2, "\xF0\x9F\x98\x80 smile", NULL);
    /* Plain text in the shape of the format's _xHHHH_ escape, where 0041 would be the code of the
       letter A. */
    worksheet_write_string(sheet, 1, 3, "_x0041_ literal", NULL);
    worksheet_write_string(sheet, 1, 4, "text", NULL); /* shared with A1 */

    worksheet_write_number(sheet, 2, 0, 12, NULL);
    worksheet_write_number(sheet, 2, 1, 12.5, NULL);
    /* Unlike 12 and 12.5, the values -0.1 and 1/3 have no exact binary form, so their texts depend
       on the digits written and on how the reader prints them. */
    worksheet_write_number(sheet, 2, 2, -0.1, NULL);
    worksheet_write_number(sheet, 2, 3, 1e21, NULL);
    worksheet_write_number(sheet, 2, 4, 1.0 / 3.0, NULL);

    worksheet_write_boolean(sheet, 3, 0, 1, NULL);
    worksheet_write_boolean(sheet, 3, 1, 0, NULL);
    /* libxlsxwriter calculates nothing: the last argument is stored as the result beside the
       formula, so it has to be changed together with the formula. */
    worksheet_write_formula_num(sheet, 3, 2, "=1+1", NULL, 2);
    worksheet_write_formula_str(sheet, 3, 3, "=\"a\"&\"b\"", NULL, "ab");
    /* C4 holds 2, so calculating would give 4; a reader that takes the stored result gets 0. */
    worksheet_write_formula(sheet, 3, 4, "=C4*2", NULL); /* libxlsxwriter stores 0 as its result */

    lxw_rich_string_tuple plain = {.format = NULL, .string = "rich "};
    lxw_rich_string_tuple strong = {.format = bold, .string = "bold"};
    lxw_rich_string_tuple slanted = {.format = italic, .string = " end"};
    /* The NULL ends the list of runs. Joined, they read "rich bold end", and a decoder has to put
       the text together from all three. */
    lxw_rich_string_tuple* runs[] = {&plain, &strong, &slanted, NULL};
    worksheet_write_rich_string(sheet, 4, 0, runs, NULL);
    /* The format is what makes this cell exist: libxlsxwriter ignores a blank written without one. */
    worksheet_write_blank(sheet, 4, 1, bold); /* a styled cell without a value */
    /* Column C is skipped, so the row has cells in A, B and D, and their place must come from the
       cell reference, not from counting. */
    worksheet_write_string(sheet, 4, 3, "after a gap", NULL);

    /* Row 7 left out; row 8 has one value in column F, beyond all others. */
    worksheet_write_string(sheet, 7, 5, "far", NULL);
    /* Closing is what writes the file. It also frees the workbook with its sheets and formats, so
       none of the pointers above may be used afterwards. */
    check(workbook_close(book), "cells.xlsx");
}

static void writeDates(void) {
    lxw_workbook* book = newWorkbook("dates.xlsx");
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Dates");
    lxw_format* dmy = numberFormat(book, "dd/mm/yyyy");
    lxw_format* dmyShort = numberFormat(book, "dd/mm/yy");
    lxw_format* iso = numberFormat(book, "yyyy-mm-dd");
    lxw_format* time = numberFormat(book, "hh:mm:ss");
    lxw_format* oneDecimal = numberFormat(book, "0.0");
    lxw_format* thousands = numberFormat(book, "#,##0.00");
    lxw_format* shortDate = builtInFormat(book, 14);
    lxw_format* dateTime = builtInFormat(book, 22);
    lxw_format* builtInTime = builtInFormat(book, 21);
    lxw_format* minutes = builtInFormat(book, 45);
    lxw_format* text = builtInFormat(book, 49);

    lxw_datetime day = {.year = 2023, .month = 3, .day = 15};
    lxw_datetime summer = {.year = 2023, .month = 7, .day = 16, .hour = 18, .min = 30, .sec = 15};
    /* Without a year, month and day this is a time alone, stored as the fraction 0.5. */
    lxw_datetime noon = {.hour = 12, .min = 0, .sec = 0};

    worksheet_write_datetime(sheet, 0, 0, &day, dmy);
    worksheet_write_datetime(sheet, 0, 1, &day, dmyShort);
    worksheet_write_datetime(sheet, 0, 2, &day, iso);
    worksheet_write_datetime(sheet, 0, 3, &day, shortDate);
    worksheet_write_datetime(sheet, 0, 4, &summer, dateTime);

    /* The stored number keeps the date as well; the format alone limits what is shown to 18:30:15. */
    worksheet_write_datetime(sheet, 1, 0, &summer, time);
    worksheet_write_datetime(sheet, 1, 1, &noon, builtInTime);
    /* 12:30 is 12.5 / 24 = 0.5208333..., cut here to 15 digits. It falls just short, so a reader
       that truncates instead of rounding shows 12:29:59. */
    worksheet_write_number(sheet, 1, 2, 0.520833333333333, time);
    worksheet_write_number(sheet, 1, 3, 1.75, minutes);
    /* A negative number has no time of day in the 1900 date system, though its format asks for
       one. */
    worksheet_write_number(sheet, 1, 4, -0.25, builtInTime);

    worksheet_write_number(sheet, 2, 0, 5, oneDecimal);
    /* 5.25 lies exactly between 5.2 and 5.3: spreadsheets round it up, while printf with one
       decimal usually gives 5.2. */
    worksheet_write_number(sheet, 2, 1, 5.25, oneDecimal);
    worksheet_write_number(sheet, 2, 2, 1234.5, thousands);
    /* The text format does not change the kind of cell: 7 is still stored as a number, while "007"
       next to it is a string and keeps its zeros. */
    worksheet_write_number(sheet, 2, 3, 7, text);
    worksheet_write_string(sheet, 2, 4, "007", text);

    worksheet_write_number(sheet, 3, 0, 1, shortDate);
    /* Day 60 is 29 February 1900, which the 1900 date system counts although that year had no such
       day; later numbers are shifted by it. */
    worksheet_write_number(sheet, 3, 1, 60, shortDate);
    /* The fraction is 86399.91 seconds, so rounding to a whole second reaches midnight and has to
       carry into day 45001. */
    worksheet_write_number(sheet, 3, 2, 45000.999999, dateTime);
    check(workbook_close(book), "dates.xlsx");
}

static void writeSheets(void) {
    lxw_workbook* book = newWorkbook("sheets.xlsx");
    lxw_worksheet* colours = workbook_add_worksheet(book, "Colours");
    lxw_worksheet* merged = workbook_add_worksheet(book, "Merged");
    /* Sheets stand in the order they are added. This one gets no cells, so its handle is not kept. */
    workbook_add_worksheet(book, "Empty");
    lxw_worksheet* formulas = workbook_add_worksheet(book, "Formulas");

    lxw_format* solidYellow = workbook_add_format(book); /* solid: the colour goes to fgColor */
    format_set_bg_color(solidYellow, LXW_COLOR_YELLOW);
    lxw_format* patterned = workbook_add_format(book); /* a pattern keeps both colours */
    format_set_pattern(patterned, LXW_PATTERN_LIGHT_GRAY);
    format_set_fg_color(patterned, LXW_COLOR_RED);
    format_set_bg_color(patterned, LXW_COLOR_CYAN);
    lxw_format* redFont = workbook_add_format(book);
    format_set_font_color(redFont, LXW_COLOR_RED);
    lxw_format* grayPattern = workbook_add_format(book);
    format_set_pattern(grayPattern, LXW_PATTERN_GRAY_125);
    lxw_format* mergeFormat = workbook_add_format(book);
    format_set_align(mergeFormat, LXW_ALIGN_CENTER);
    format_set_pattern(mergeFormat, LXW_PATTERN_DARK_GRAY);
    format_set_bg_color(mergeFormat, 0x00FF00);

    worksheet_write_string(colours, 0, 0, "plain", NULL);
    worksheet_write_string(colours, 0, 1, "solid yellow", solidYellow);
    worksheet_write_string(colours, 0, 2, "patterned", patterned);
    worksheet_write_string(colours, 1, 0, "red font", redFont);
    worksheet_write_string(colours, 1, 1, "gray125", grayPattern);
    worksheet_write_number(colours, 1, 2, 3, patterned);

    /* Covers B2:D3. The text goes into B2, and the other five cells are written as blanks with the
       same format. */
    worksheet_merge_range(merged, 1, 1, 2, 3, "merged area", mergeFormat);
    worksheet_write_string(merged, 3, 0, "below", NULL);

    worksheet_write_number(formulas, 0, 0, 4, NULL);
    /* With 4 in A1, the stored results 8 here and 5 in D1 are what the formulas yield. */
    worksheet_write_formula_num(formulas, 0, 1, "=A1*2", NULL, 8);
    worksheet_write_formula_str(formulas, 0, 2, "=\"x\"", NULL, "");
    worksheet_write_formula_num(formulas, 0, 3, "=A1+1", NULL, 5);
    check(workbook_close(book), "sheets.xlsx");
}

/* A colour passed as LXW_COLOR_UNSET is never set on the format, so the fixture also holds
   patterns with one colour or none. */
static lxw_format* fill(lxw_workbook* book, uint8_t pattern, lxw_color_t foreground, lxw_color_t background) {
    lxw_format* format = workbook_add_format(book);
    format_set_pattern(format, pattern);
    if (foreground != LXW_COLOR_UNSET) format_set_fg_color(format, foreground);
    if (background != LXW_COLOR_UNSET) format_set_bg_color(format, background);
    return format;
}

/* Fills of each kind libxlsxwriter writes, and dates and times under custom codes. */
static void writeFormats(void) {
    lxw_workbook* book = newWorkbook("formats.xlsx");
    lxw_worksheet* fills = workbook_add_worksheet(book, "Fills");
    lxw_worksheet* codes = workbook_add_worksheet(book, "Codes");

    lxw_format* header = workbook_add_format(book); /* the sample's light-blue header */
    format_set_bg_color(header, 0xDDEBF7);
    format_set_bold(header);
    /* Reaches a solid fill by the other route: pattern and foreground are set outright, while the
       header gives just a background. */
    lxw_format* solidRed = fill(book, LXW_PATTERN_SOLID, 0xFF0000, LXW_COLOR_UNSET);
    lxw_format* grid = fill(book, LXW_PATTERN_DARK_GRID, 0x0000FF, 0xFFCC00);
    lxw_format* gray = fill(book, LXW_PATTERN_GRAY_125, LXW_COLOR_UNSET, LXW_COLOR_UNSET);
    lxw_format* stripes = fill(book, LXW_PATTERN_LIGHT_HORIZONTAL, 0x00FF00, LXW_COLOR_UNSET);

    worksheet_write_string(fills, 0, 0, "header", header);
    worksheet_write_string(fills, 0, 1, "solid red", solidRed);
    worksheet_write_string(fills, 0, 2, "dark grid", grid);
    worksheet_write_string(fills, 1, 0, "gray125", gray);
    worksheet_write_string(fills, 1, 1, "stripes", stripes);
    worksheet_write_string(fills, 1, 2, "plain", NULL);

    static const char* const dateCodes[] = {"yyyy-mm-dd",         "d-mmm-yy", "m/d/yyyy",
                                            "[$-413]d mmmm yyyy", "DD-MM-YY", "yyyy-mm-dd hh:mm"};
    /* Must have as many entries as dateCodes, since the loop below walks both up to the fixed
       bound of 6. */
    static const char* const timeCodes[] = {"h:mm", "hh:mm AM/PM", "mm:ss", "[h]:mm:ss", "0.00", "0%"};
    lxw_datetime summer = {.year = 2023, .month = 7, .day = 16, .hour = 18, .min = 30, .sec = 15};
    for (int i = 0; i < 6; ++i) {
        worksheet_write_datetime(codes, 0, (lxw_col_t)i, &summer, numberFormat(book, dateCodes[i]));
        /* 1.5625 is one day and 13:30, which separates the codes: "h:mm" drops the day and shows
           13:30, "[h]:mm:ss" counts it in and shows 37:30:00, and "0%" shows 156%. */
        worksheet_write_number(codes, 1, (lxw_col_t)i, 1.5625, numberFormat(book, timeCodes[i]));
    }
    check(workbook_close(book), "formats.xlsx");
}

/* Sheets "X" and "X.bg": with --styles, the colour file of the one and the export of the other would
 * share a name. */
static void writeClashingNames(void) {
    lxw_workbook* book = newWorkbook("clashing_names.xlsx");
    /* Each cell holds its sheet's name in small letters, so an export that overwrote the other can
       be told by its content. */
    worksheet_write_string(workbook_add_worksheet(book, "X"), 0, 0, "x", NULL);
    worksheet_write_string(workbook_add_worksheet(book, "X.bg"), 0, 0, "x.bg", NULL);
    check(workbook_close(book), "clashing_names.xlsx");
}

/* The functions share nothing, so their order is free. Files go to the current directory, and a
   failure in one leaves the later ones unwritten. */
int main(void) {
    writeCells();
    writeDates();
    writeSheets();
    writeFormats();
    writeClashingNames();
    return 0;
}
