/*
 * Checks the text that a spreadsheet number format writes for a cell. Most tests are tables of
 * format code, value and expected text: expectShown passes each row to shown, which compiles the
 * code, requires that no problem is reported and appends the number to a fresh string. Text cells,
 * booleans, built-in ids and unreadable codes call NumberFormat directly, because they need
 * another entry point or expect a problem. The tests share no state, so a row or a whole test can
 * be moved or run alone.
 */
#include "spreadsheet/format/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/limits.h"

namespace kelvo::format {
namespace {

// One table row. The integers in the tables convert to double inside braces because they are
// constants that a double holds exactly; a non-constant int there would not compile. The strings
// are borrowed, which suits literals but not temporaries.
struct Case {
    const char* code;
    double value;
    const char* shown;
};

// Compiles afresh for each call. EXPECT is used because ASSERT does not compile in a function that
// returns a value; it also lets a code with a problem still produce its text for comparison.
std::string shown(std::string_view code, double value, DateSystem dates = DateSystem::from1900) {
    const NumberFormat format = NumberFormat::compile(code);
    EXPECT_EQ(format.problem(), "") << code;
    std::string out;
    format.appendNumber(out, value, dates);
    return out;
}

// Every row fails at the same source line, so the message carries the code and the value to tell
// which row it was.
void expectShown(const std::vector<Case>& cases, DateSystem dates = DateSystem::from1900) {
    for (const Case& c : cases) EXPECT_EQ(shown(c.code, c.value, dates), c.shown) << c.code << " with " << c.value;
}

// The value is first rounded to fifteen significant digits: 1.1 + 0.1 is slightly above 1.2 as a
// double, yet shows as 1.2. The choice between plain and exponent form follows that rounding, so
// 9999999999999998 becomes 1E+16 while 1234567890123456 stays plain with a zero as its sixteenth
// digit. For small values the length counts too: 1.5e-9 stays plain, but 1.23456789012345e-9 takes
// an exponent.
TEST(ShownNumberFormat, GeneralShowsFifteenDigitsWithoutColumnWidth) {
    expectShown({
        {"General", 0, "0"},
        {"General", 42, "42"},
        {"General", -42, "-42"},
        {"General", 0.1, "0.1"},
        {"General", 1.1 + 0.1, "1.2"},
        {"General", -0.5, "-0.5"},
        {"General", 1.0 / 3, "0.333333333333333"},
        {"General", 2.0 / 3, "0.666666666666667"},
        {"General", 12345678901.5, "12345678901.5"},
        {"General", 123456789012345.6, "123456789012346"},
        {"General", 1e15, "1000000000000000"},
        {"General", 1234567890123456.0, "1234567890123460"},
        {"General", 9999999999999998.0, "1E+16"},
        {"General", 1.2345e17, "1.2345E+17"},
        {"General", -1e20, "-1E+20"},
        {"General", 1e300, "1E+300"},
        {"General", 0.00001, "0.00001"},
        {"General", 1.5e-9, "0.0000000015"},
        {"General", 1e-10, "1E-10"},
        {"General", 1.23456789012345e-9, "1.23456789012345E-09"},
        {"General", 0.000123456789012345, "0.000123456789012345"},
        {"General", 0.0000123456789012345, "1.23456789012345E-05"},
        {"general", 7.25, "7.25"},
        {"", 7.25, "7.25"},
    });
    // A default-constructed format counts as General just like the named code. The code 0 does
    // not, although both show 42 alike.
    EXPECT_TRUE(NumberFormat::compile("General").isGeneral());
    EXPECT_TRUE(NumberFormat().isGeneral());
    EXPECT_FALSE(NumberFormat::compile("0").isGeneral());
}

// Scaling comes before rounding. A comma after the last digit placeholder divides by 1000, so
// 1234567 under #,##0, becomes 1234.567, rounds to 1235 and is grouped as 1,235. Each percent sign
// multiplies by 100, so 0.125 becomes 12.5 and shows as 13%. The sign is taken from the value
// before rounding, which is why -0.4 gives -0.
TEST(ShownNumberFormat, DigitPlaceholdersRoundHalfAwayFromZeroOnFifteenDigits) {
    // The placeholders differ in what they do with a digit that is not needed: 0 writes a zero, ?
    // writes a space and # writes nothing. The decimal point stays even when no digit follows it,
    // so 5 under #.## ends in a point. Literals between digits keep their place, as the dashes in
    // 123-45-6789 do.
    expectShown({
        {"0", 0.5, "1"},
        {"0", 2.5, "3"},
        {"0", -2.5, "-3"},
        {"0", -0.4, "-0"},
        {"0", 1e20, "100000000000000000000"},
        {"0", 123456789012345678.0, "123456789012346000"},
        {"0.00", 1.005, "1.01"},  // the double lies below 1.005; its 15 digits do not
        {"0.00", 2.675, "2.68"},
        {"0.00", 0, "0.00"},
        {"0.0", 42, "42.0"},
        {"0.0", 0.05, "0.1"},
        {"0.00", 9.999, "10.00"},
        {"000000", 123, "000123"},
        {"000-00-0000", 123456789, "123-45-6789"},
        {"#", 0, ""},
        {"#.##", 5, "5."},
        {"#.##", 0.5, ".5"},
        {"#.00", 0.5, ".50"},
        {".00", 12.5, "12.50"},
        {"?.??", 1.5, "1.5 "},
        {"?.??", 0.25, " .25"},
        {"00.?", 1, "01. "},
        {"#,##0", 0, "0"},
        {"#,###", 0, ""},
        {"#,##0", 999, "999"},
        {"#,##0", 1000, "1,000"},
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"#,##0.00", -1234.5, "-1,234.50"},
        {"0,000", 5, "0,005"},
        {"#,##0", 1e20, "100,000,000,000,000,000,000"},
        {"#,##0,", 1234567, "1,235"},
        {"#,##0,\"K\"", 1234567, "1,235K"},
        {"0.0,,", 12200000, "12.2"},
        {"0.0,,\"M\"", -2500000, "-2.5M"},
        {"0,.00", 1500, "1.50"},
        {"0%", 0.5, "50%"},
        {"0%", 0.125, "13%"},
        {"0.00%", 0.0123456, "1.23%"},
        {"0%", -0.07, "-7%"},
        {"0%%", 0.5, "5000%%"},
        {"0.00", 1e-20, "0.00"},
        {"0.000000", std::numeric_limits<double>::denorm_min(), "0.000000"},
    });
}

// The number of integer placeholders sets the step of the exponent: ##0.0E+0 has three, so 12345
// shows as 12.3E+3 and 0.01234 as 12.3E-3. Rounding can carry into the exponent: 999999 would be
// 1000.0E+3 and has to become 1.0E+6. E+ writes the sign of the exponent in both directions, E-
// just for negative ones.
TEST(ShownNumberFormat, Scientific) {
    expectShown({
        {"0.00E+00", 12345, "1.23E+04"},
        {"0.00E+00", 0.00012345, "1.23E-04"},
        {"0.00E+00", 0, "0.00E+00"},
        {"0.00E+00", -5, "-5.00E+00"},
        {"0.00E+00", 9.999, "1.00E+01"},
        {"0.00E+00", 1e300, "1.00E+300"},
        {"0.0E-0", 1234, "1.2E3"},
        {"0.0E-0", 0.001234, "1.2E-3"},
        {"0.00e+00", 12345, "1.23e+04"},
        {"##0.0E+0", 12345, "12.3E+3"},
        {"##0.0E+0", 12200000, "12.2E+6"},
        {"##0.0E+0", 0.001234, "1.2E-3"},
        {"##0.0E+0", 0.01234, "12.3E-3"},
        {"##0.0E+0", 999999, "1.0E+6"},
        {"0E+0", 5, "5E+0"},
        {"0.00E+00%", 0.5, "5.00E+01%"},
    });
}

// Without a fixed denominator the closest fraction whose denominator fits the placeholders wins:
// for 0.14159 and two digits that is 14/99. If the closest is a whole number, as for 0.99 with one
// digit, it moves into the integer part and the fraction turns into spaces of equal width. A fixed
// denominator is not reduced: 0.3 times 8 is 2.4, shown as 2/8. The backslash between question
// marks in the literals keeps the compiler from reading a trigraph.
TEST(ShownNumberFormat, FractionsChooseTheClosestWithinTheirDigits) {
    // Leading and padding spaces are kept here; the cleaning of cell texts trims and folds them.
    expectShown({
        {"# ?/?", 1.5, "1 1/2"},
        {"# ?/?", 0.3333, " 1/3"},
        {"# ?/?", 3, "3    "},
        {"# ?/?", 0, "0    "},
        {"# ?/?", -1.25, "-1 1/4"},
        {"# ?/?", 0.99, "1    "},
        {"# ?/?", 2.0 / 7, " 2/7"},
        {"# ?\?/??", 3.14159, "3 14/99"},
        {"# ?\?/??", 0.5, "  1/2 "},
        {"??\?/???", 3.14159265, "355/113"},
        {"?/?", 1.5, "3/2"},
        {"?/?", 0, "0/1"},
        {"?/?", 99.995, "100/1"},
        {"?/8", 0.3, "2/8"},
        {"?/8", 1.3, "10/8"},
        {"# ?/8", 1.3, "1 2/8"},
        {"# ?\?/16", 2.3, "2  5/16"},
        {"0 ?/100", 0.25, "0 25/100"},
        {"# ?/?", 1e20, "100000000000000000000    "},
        {"?/?", 1e20, "100000000000000000000/1"},
        {"# ?/?%", 0.015, "1 1/2%"},
    });
}

// Serial 1 is 1 January 1900 and serial 0 shows as day 0 of that month. Values below 0 or past 31
// December 9999 fall back to General instead of showing a wrong date. The weekday follows from the
// serial modulo 7 with 0 as Saturday: 45000 leaves 4, a Wednesday, and 61 leaves 5, a Thursday.
TEST(ShownNumberFormat, DatesInTheNineteenHundredCalendar) {
    // Run lengths outside the usual ones are covered as well: a single y shows two digits of the
    // year and yyy shows four, mmmmm gives the first letter of the month and six m give its full
    // name.
    expectShown({
        {"dd-mm-yyyy", 45000, "15-03-2023"},
        {"m/d/yyyy", 1, "1/1/1900"},
        {"m/d/yyyy", 0, "1/0/1900"},
        {"m/d/yyyy", 59, "2/28/1900"},
        {"m/d/yyyy", 60, "2/29/1900"},  // the leap day 1900 did not have, as Excel counts
        {"m/d/yyyy", 61, "3/1/1900"},
        {"m/d/yyyy", 2958465, "12/31/9999"},
        {"m/d/yyyy", 2958466, "2958466"},  // beyond what a date shows: General
        {"m/d/yyyy", -1, "-1"},
        {"yyyy-mm-dd hh:mm:ss", -0.5, "-0.5"},
        {"d-mmm-yy", 45000, "15-Mar-23"},
        {"d-mmm", 45000, "15-Mar"},
        {"mmm-yy", 36526, "Jan-00"},
        {"mmmm d, yyyy", 45000.75, "March 15, 2023"},
        {"mmmmm", 45000, "M"},
        {"mmmmmm", 45000, "March"},
        {"ddd dddd", 45000, "Wed Wednesday"},
        {"dddd", 1, "Sunday"},  // Excel's weekdays before March 1900 follow its leap day
        {"dddd", 0, "Saturday"},
        {"dddd", 61, "Thursday"},
        {"y yyy", 45000, "23 2023"},
        {"YYYY-MM-DD", 45000, "2023-03-15"},
        {"yyyy-mm-dd hh:mm", 45000.5, "2023-03-15 12:00"},
        {"yyyy-mm-dd", 45000.99999999, "2023-03-16"},  // rounded to the second first
        {"[$-409]d-mmm-yy;@", 45000, "15-Mar-23"},
        {"dd/mm/yyyy\\ \\(ddd\\)", 45000, "15/03/2023 (Wed)"},
        {"\"Day \"d", 45000, "Day 15"},
    });
}

// Serials here lie 1462 days below those of the 1900 system: 15 March 2023 is 43538 instead of
// 45000. The last date stays 31 December 9999, so the upper bound shifts by the same amount, to
// 2957003.
TEST(ShownNumberFormat, DatesInTheNineteenOhFourSystem) {
    expectShown(
        {
            {"m/d/yyyy", 0, "1/1/1904"},
            {"dddd", 0, "Friday"},
            {"m/d/yyyy", 43538, "3/15/2023"},
            {"m/d/yyyy", 2957003, "12/31/9999"},
            {"m/d/yyyy", 2957004, "2957004"},
            {"h:mm", 0.75, "18:00"},
        },
        DateSystem::from1904);
}

// The value is rounded to the finest second the code shows, or to a whole second, and the larger
// units are then cut off, not rounded. So 1:29:40 under h:mm stays 1:29, while 0.99999999 of a day
// rounds up to midnight and shows 0:00. With 0.9936 seconds, two decimals give 00.99 and one
// decimal carries to 01.0.
TEST(ShownNumberFormat, TimesRoundToTheShownSecond) {
    // Brackets make a unit count the whole elapsed time instead of wrapping: 1.5 days are 36 hours
    // under [h]. An m means minutes after an hour or before seconds, otherwise a month.
    expectShown({
        {"h:mm AM/PM", 0.5, "12:00 PM"},
        {"h:mm AM/PM", 0, "12:00 AM"},
        {"h:mm AM/PM", 0.75, "6:00 PM"},
        {"hh:mm am/pm", 0.25, "06:00 am"},
        {"h A/P", 0.6, "2 P"},
        {"h a/p", 0.1, "2 a"},
        {"h:mm:ss", 0.520833333333333, "12:30:00"},
        {"h:mm", 0.99999999, "0:00"},
        {"h:mm", 1.0 / 24 + 29.0 / 1440 + 40.0 / 86400, "1:29"},
        {"hh:mm:ss.000", 0.1234567, "02:57:46.659"},
        {"hh:mm:ss.0", 0.1234567, "02:57:46.7"},
        {"mm:ss.00", 0.0000115, "00:00.99"},
        {"mm:ss.0", 0.0000115, "00:01.0"},
        {"[h]:mm:ss", 1.5, "36:00:00"},
        {"[h]:mm", 2.25, "54:00"},
        {"[hh]:mm", 0.0625, "01:30"},
        {"[mm]:ss", 0.05, "72:00"},
        {"[m]", 1, "1440"},
        {"[s]", 0.05, "4320"},
        {"[ss].00", 0.00001, "00.86"},
        {"mm:ss", 0.05, "12:00"},  // minutes before seconds
        {"h \"h\" m \"m\"", 0.05, "1 h 12 m"},
        {"m", 0.05, "1"},  // alone, a month
        {"[h]:mm:ss", 0, "0:00:00"},
    });
}

// Without conditions the sections serve positive, negative and zero values in that order, and the
// choice uses the value before rounding: -0.01 takes the negative section and shows (0.0). That
// section receives the magnitude, so a minus sign appears there just if the code writes one. An
// empty section shows nothing, which differs from a missing one.
TEST(ShownNumberFormat, SectionsAndConditions) {
    // Conditions are tried from left to right and the first match wins. In the table -26 loses its
    // sign under [<=-25], which admits negative numbers alone, while -1 keeps its sign in the
    // section that takes the rest.
    expectShown({
        {"0;-0;\"zero\"", 5, "5"},
        {"0;(0);\"zero\"", -5, "(5)"},
        {"0;-0;\"zero\"", 0, "zero"},
        {"0.0;(0.0)", -0.01, "(0.0)"},
        {"0;\"neg\"", -5, "neg"},
        {"0;", -5, ""},
        {"0;;", 0, ""},
        {";;;", 5, ""},
        {"0;0;0;0", -3, "3"},
        {"[Red][<=-25]General;[Blue][>=25]General;[Green]General;[Yellow]General", -26, "26"},
        {"[Red][<=-25]General;[Blue][>=25]General;[Green]General;[Yellow]General", 30, "30"},
        {"[Red][<=-25]General;[Blue][>=25]General;[Green]General;[Yellow]General", -1, "-1"},
        {"[<=9999999]###-####;(###) ###-####", 5551234, "555-1234"},
        {"[<=9999999]###-####;(###) ###-####", 8005551234, "(800) 555-1234"},
        {"[>=1000000]0.0,,\"M\";[>=1000]0.0,\"K\";0", 1500000, "1.5M"},
        {"[>=1000000]0.0,,\"M\";[>=1000]0.0,\"K\";0", 2500, "2.5K"},
        {"[>=1000000]0.0,,\"M\";[>=1000]0.0,\"K\";0", -5000, "-5000"},
        {"[>100]0;0", -5, "-5"},
        {"[>100]\"big\";0", 101, "big"},
        {"[<0]\"neg \"0;0", -5, "neg 5"},
        {"[=1]\"one\";[=2]\"two\";0", 2, "two"},
        {"[<>0]0;\"none\"", 0, "none"},
        {"[>=1E3]0,\"K\";0", 2000, "2K"},
        {"[>100]0", 5, "5"},      // no section takes it: General
        {"[>0]0;[<0]0", 0, "0"},  // likewise
    });
}

// An underscore or an asterisk consumes the character after it, even one of several bytes such as
// the euro sign; the first leaves one space, the second leaves nothing because there is no column
// width to fill. Colour and DBNum tags leave no text, and a currency tag shows what stands between
// the dollar sign and the dash. Quotes have no escape inside them, so a doubled quote is just an
// empty literal. The minus sign goes before leading literals, as in -$5.
TEST(ShownNumberFormat, LiteralsEscapesSpacingFillsColoursAndLocaleTags) {
    expectShown({
        {"\"$\"#,##0.00", 1234.5, "$1,234.50"},
        {"\"$\"0", -5, "-$5"},
        {"\\a\\b 0 \"c\"", 5, "ab 5 c"},
        {"0.0 \"m\"", 5, "5.0 m"},
        {"0\" \"\"\"", 5, "5 "},
        {"$#,##0", 5, "$5"},
        {"(0)", 5, "(5)"},
        {"0.0_);\\(0.0\\)", 1.25, "1.3 "},
        {"0.0_);\\(0.0\\)", -1.25, "(1.3)"},
        {"0_€", 5, "5 "},
        {"[Blue]0*-", 5, "5"},
        {"**0", 5, "5"},
        {"[Red]0;[Color12]-0", -5, "-5"},
        {"[$€-413] #,##0.00", -3, "-€ 3.00"},
        {"[$USD] 0", 5, "USD 5"},
        {"[$-409]0.00", 5, "5.00"},
        {"[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy", 45000, "Wednesday, March 15, 2023"},
        {"[$-F400]h:mm:ss\\ AM/PM", 0.75, "6:00:00 PM"},
        {"[$-x-sysdate]dddd, mmmm dd, yyyy", 45000, "Wednesday, March 15, 2023"},
        {"[DBNum1]0", 5, "5"},
        {"0 \"0#?,.%E+\"", 5, "5 0#?,.%E+"},
        {"€0", 5, "€5"},
        {"0;-0;0;@", 5, "5"},
    });
}

// Text goes to the fourth section, or to a lone section that contains @. Each @ inserts the whole
// text, so two of them repeat it, and a text section without @ replaces it. A code with number
// sections alone leaves the text unchanged, whereas an empty fourth section hides it.
TEST(ShownNumberFormat, TextCellsTakeTheTextSection) {
    struct TextCase {
        const char* code;
        const char* text;
        const char* shown;
    };
    for (const TextCase& c : std::vector<TextCase>{
             {"\"pre \"@", "abc", "pre abc"},
             {"@", "abc", "abc"},
             {"@\" \"@", "ab", "ab ab"},
             {"0;-0;0;\"text \"@", "abc", "text abc"},
             {"0;-0;0;\"hidden\"", "abc", "hidden"},
             {";;;", "abc", ""},
             {"0;-0;0;General", "abc", "abc"},
             {"0.00", "abc", "abc"},
             {"_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)", "abc", " abc "},
             {"General", "", ""},
         }) {
        std::string out;
        NumberFormat::compile(c.code).appendText(out, c.text);
        EXPECT_EQ(out, c.shown) << c.code;
    }
    // Numbers under a code that has only a text section show as General.
    EXPECT_EQ(shown("\"pre \"@", 5), "5");
    EXPECT_EQ(shown("@", 12.5), "12.5");
    // Booleans are written without a format object, and the second call must add to the first.
    std::string out;
    NumberFormat::appendBoolean(out, true);
    NumberFormat::appendBoolean(out, false);
    EXPECT_EQ(out, "TRUEFALSE");
}

// Appending must leave earlier content alone, so that a caller can build a tab-separated line in
// one string. The same format serves two numbers, which shows that nothing carries over from the
// first to the second.
TEST(ShownNumberFormat, AppendsToWhatTheStringHolds) {
    const NumberFormat format = NumberFormat::compile("0.00");
    std::string out = "a\t";
    format.appendNumber(out, 1.5);
    out += '\t';
    format.appendNumber(out, -2);
    EXPECT_EQ(out, "a\t1.50\t-2.00");
}

TEST(ShownNumberFormat, BuiltInFormatsAsExcelEnUsShowsThem) {
    // The ids 23 to 36 have no code. They compile without a problem all the same, because an empty
    // code means General. Ids outside 0 to 49 also give an empty code.
    for (std::int64_t id = 0; id < 50; ++id) {
        const std::string_view code = builtInFormatCode(id);
        EXPECT_EQ(code.empty(), id >= 23 && id <= 36) << id;
        EXPECT_EQ(NumberFormat::compile(code).problem(), "") << id;
    }
    EXPECT_EQ(builtInFormatCode(-1), "");
    EXPECT_EQ(builtInFormatCode(50), "");
    struct BuiltIn {
        std::int64_t id;
        double value;
        const char* shown;
    };
    // Spaces at the ends are part of the expected text: they come from spacing and padding in the
    // codes. For id 45, 0.05 of a day is 72 minutes, shown as 12:00 because the minutes wrap at
    // the hour.
    for (const BuiltIn& c : std::vector<BuiltIn>{
             {0, 1.1 + 0.1, "1.2"},
             {1, 2.5, "3"},
             {3, 1234567, "1,234,567"},
             {5, -1234, "($1,234)"},
             {8, 1234.5, "$1,234.50 "},
             {9, 0.5, "50%"},
             {10, 0.5, "50.00%"},
             {11, 12345, "1.23E+04"},
             {12, 1.5, "1 1/2"},
             {13, 0.25, "  1/4 "},
             {14, 45000, "3/15/2023"},
             {15, 45000, "15-Mar-23"},
             {16, 45000, "15-Mar"},
             {17, 45000, "Mar-23"},
             {18, 0.75, "6:00 PM"},
             {19, 0.75, "6:00:00 PM"},
             {20, 0.75, "18:00"},
             {21, 0.75, "18:00:00"},
             {22, 45000.75, "3/15/2023 18:00"},
             {37, -1234, "(1,234)"},
             {40, 1234.5, "1,234.50 "},
             {41, 0, " - "},
             {42, -5, " $(5)"},
             {44, 0, " $-   "},
             {45, 0.05, "12:00"},
             {46, 1.5, "36:00:00"},
             {47, 0.05, "12:00.0"},
             {48, 12345, "12.3E+3"},
             {49, 5, "5"},
         }) {
        EXPECT_EQ(shown(builtInFormatCode(c.id), c.value), c.shown) << "built-in " << c.id;
    }
}

// Covers an unclosed quote and bracket, a fifth section, a backslash, underscore or asterisk with
// nothing after it, and conditions without a readable number. Such a code must report a problem
// and still show the value, so a bad code never costs the cell its content.
TEST(ShownNumberFormat, UnreadableCodesShowGeneralAndSaySo) {
    for (const char* code : {"\"open", "[Red", "0;0;0;0;0", "0\\", "0_", "0*", "[<abc]0", "[>]0"}) {
        const NumberFormat format = NumberFormat::compile(code);
        EXPECT_NE(format.problem(), "") << code;
        EXPECT_TRUE(format.isGeneral()) << code;
        std::string out;
        format.appendNumber(out, 1.5);
        EXPECT_EQ(out, "1.5") << code;
    }
    // The limit is inclusive: one byte more is refused, and dropping that byte makes the code
    // acceptable. The message is compared with its numbers written out, so changing the constant
    // means changing this text too.
    const std::string tooLong(limits::kMaxFormatCodeBytes + 1, '0');
    EXPECT_EQ(NumberFormat::compile(tooLong).problem(), "the code of 1025 bytes exceeds the limit of 1024 bytes");
    EXPECT_EQ(NumberFormat::compile(tooLong.substr(1)).problem(), "");
}

TEST(ShownNumberFormat, ScalingBeyondTheLargestDoubleStaysFinite) {
    // Each percent sign multiplies by 100: 200 of them overflow, and zero times infinity is no number.
    const std::string percents(200, '%');
    // Zero has to stay zero through the scaling in the three layouts that compute with the scaled
    // value in different ways: fixed denominator, free denominator and exponent.
    EXPECT_EQ(shown("# ?/8" + percents, 0), "0    " + percents);
    EXPECT_EQ(shown("?/?" + percents, 0), "0/1" + percents);
    EXPECT_EQ(shown("0.0E+0" + percents, 0), "0.0E+0" + percents);
    const std::string huge = shown("# ?/?" + percents, 1);
    // One times 100 to the 200th power is 1e400, beyond the range of a double, so the result is
    // held at the largest one, about 1.797e308. Its fifteen digits, 179769313486232, are followed
    // by zeros, the first of which ends this prefix.
    EXPECT_EQ(huge.substr(0, 16), "1797693134862320");
    EXPECT_EQ(huge.substr(huge.size() - 200), percents);
}

// These inputs stress the conversions: not-a-number fails ordered comparisons, infinities have no
// digits, and 1e15 + 0.5 has more than fifteen digits.
TEST(ShownNumberFormat, ValuesNoWorkbookStoresDoNotBreakAnyCode) {
    const double awkward[] = {std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::max(),
                              -std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::denorm_min(),
                              -0.0,
                              1e15 + 0.5,
                              4e18};
    // The codes push one limit each, such as long denominators, many scaling commas, many decimals
    // and a very wide exponent. Each is compiled once and reused for all the values.
    for (const char* code : {"General", "0.00", "#,##0", "0.00E+00", "# ?/?", "?/?", "??????????\?/???????????",
                             "yyyy-mm-dd hh:mm:ss.000", "[h]:mm:ss", "[>1E300]0;[<-1E300]0;0", "0%%%%%%%%%%%%%%",
                             "0,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,"
                             ",,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,",
                             "0.000000000000000000000000000000E+000000000000000000"}) {
        const NumberFormat format = NumberFormat::compile(code);
        EXPECT_EQ(format.problem(), "") << code;
        for (double value : awkward) {
            std::string out;
            format.appendNumber(out, value);
            if (std::isnan(value)) {
                EXPECT_EQ(out, "NaN") << code;
            }
            // For most values the test bounds the length instead of fixing the text. The largest
            // double has 309 integer digits, about 411 characters with grouping, so 2000 leaves
            // room for real output but catches runaway padding.
            EXPECT_LT(out.size(), 2000u) << code;
        }
    }
}

}  // namespace
}  // namespace kelvo::format
