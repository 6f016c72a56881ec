/*
 * Pins down how doubles and 64-bit integers turn into text and how text turns back into them. Most
 * tests walk a table of cases and name the failing one by its text. The last test replays a
 * fixture through both directions: bits to double, double to text, then cell text back to a
 * double. That round trip works because the cell text of a whole-valued real still looks like a
 * real, so parseNumber picks the double alternative again.
 */
#include "core/numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>

namespace kelvo {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double maxDouble = std::numeric_limits<double>::max();
constexpr std::int64_t maxWhole = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t minWhole = std::numeric_limits<std::int64_t>::min();

struct TextCase {
    double value;
    const char* text;
};

// Pins the points where the notation switches: 1e20 is still written out in digits and 1e21 is
// not, 1e-6 is written out and 1e-7 is not. Both zeros give "0", so the sign of -0.0 is lost here.
TEST(NumberToText, WritesEcmaScriptNumberText) {
    const TextCase cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1.0, "1"},
        {-1.5, "-1.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e21, "1e+21"},
        {-1e21, "-1e+21"},
        {1e20, "100000000000000000000"},
        {123456789012345680000.0, "123456789012345680000"},
        {999999999999999900000.0, "999999999999999900000"},
        {1.5e21, "1.5e+21"},
        {1e-6, "0.000001"},
        {1.2345e-6, "0.0000012345"},
        {1e-7, "1e-7"},
        {-1.5e-7, "-1.5e-7"},
        {5e-324, "5e-324"},
        {maxDouble, "1.7976931348623157e+308"},
        {9007199254740992.0, "9007199254740992"},
        {nan, "NaN"},
        {inf, "Infinity"},
        {-inf, "-Infinity"},
    };
    for (const auto& c : cases) EXPECT_EQ(numberToText(c.value), c.text) << c.text;
}

// The ".0" is added only where the text would otherwise read as an integer: 1e20 needs it, while
// "1e+21" already has an exponent and "0.1" a point. Unlike numberToText, this keeps the sign of
// -0.0.
TEST(RealToCellText, MarksWholeRealsWithPointZero) {
    const TextCase cases[] = {
        {3.0, "3.0"},
        {-3.0, "-3.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {42.0, "42.0"},
        {0.1, "0.1"},
        {1e20, "100000000000000000000.0"},
        {123456789012345680000.0, "123456789012345680000.0"},
        {1e21, "1e+21"},
        {1e-7, "1e-7"},
        {5e-324, "5e-324"},
        {maxDouble, "1.7976931348623157e+308"},
        {nan, "NaN"},
        {inf, "Infinity"},
        {-inf, "-Infinity"},
    };
    for (const auto& c : cases) EXPECT_EQ(realToCellText(c.value), c.text) << c.text;
}

TEST(WholeToText, WritesDecimalDigits) {
    EXPECT_EQ(wholeToText(0), "0");
    EXPECT_EQ(wholeToText(-42), "-42");
    EXPECT_EQ(wholeToText(maxWhole), "9223372036854775807");
    // The magnitude of minWhole is one more than maxWhole, so a conversion that negated the value
    // as a signed number first would overflow.
    EXPECT_EQ(wholeToText(minWhole), "-9223372036854775808");
}

// The notation alone decides the type. "-0" is therefore the whole number 0 and has no sign, while
// "-0.0" in the next test is a real and keeps it.
TEST(ParseNumber, ReadsIntegerLiteralsAsWholeNumbers) {
    const struct {
        const char* text;
        std::int64_t value;
    } cases[] = {
        {"12", 12},
        {"-12", -12},
        {"+7", 7},
        {"007", 7},
        {"-0", 0},
        {"9223372036854775807", maxWhole},
        {"-9223372036854775808", minWhole},
    };
    for (const auto& c : cases) {
        const Number number = parseNumber(c.text);
        // Must be an ASSERT: std::get on the wrong alternative throws, which would hide which text
        // was at fault.
        ASSERT_TRUE(std::holds_alternative<std::int64_t>(number)) << c.text;
        EXPECT_EQ(std::get<std::int64_t>(number), c.value) << c.text;
    }
}

// A point or an exponent makes a real even when the value is whole, as in "2e+3". Underflow
// depends on the value, not on the exponent alone: "-2e-324" is less than half the smallest
// double, 4.94e-324, and rounds to -0.0, but "1000e-326" equals 1e-323 and survives. Likewise a
// zero stays zero however large its exponent.
TEST(ParseNumber, ReadsDecimalNotationAsRealNumbers) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"12.0", 12.0},
        {"12.50", 12.5},
        {"-1.5e-3", -1.5e-3},
        {"1E5", 1e5},
        {"2e+3", 2000.0},
        {".5", 0.5},
        {"-.5", -0.5},
        {"5.", 5.0},
        {"+5.e1", 50.0},
        {"-0.0", -0.0},
        {"0.30000000000000004", 0.1 + 0.2},
        {"4.9406564584124654e-324", 5e-324},
        {"1.7976931348623157e308", maxDouble},
        // Whole numbers beyond 64 bits become reals instead of failing or wrapping.
        {"9223372036854775808", 9223372036854775808.0},
        {"-9223372036854775809", -9223372036854775808.0},
        {"123456789012345678901234567890", 1.2345678901234568e29},
        // Beyond the double range: IEEE rounding to infinity or to zero.
        {"1e400", inf},
        {"-1.8e308", -inf},
        {"1e-400", 0.0},
        {"-2e-324", -0.0},
        {"1000e-326", 1e-323},
        {"1e99999999999999999999999", inf},
        {"0e99999999999999999999999", 0.0},
    };
    for (const auto& c : cases) {
        const Number number = parseNumber(c.text);
        ASSERT_TRUE(std::holds_alternative<double>(number)) << c.text;
        // Compares bits because -0.0 == 0.0 holds, so a lost sign would go unnoticed with a plain
        // comparison.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(std::get<double>(number)), std::bit_cast<std::uint64_t>(c.value))
            << c.text;
    }
}

TEST(ParseNumber, RejectsAnythingButDecimalNotation) {
    const char* const cases[] = {
        "",     " ",     "-",   "+",   ".",        "-.",        " 1",    "1 ",  "\t1",      "1\n",
        "0x10", "0x1p3", "NaN", "nan", "Infinity", "-Infinity", "inf",   "1e",  "1e+",      "e5",
        ".e5",  "1.2.3", "1,5", "--1", "+-1",      "1_000",     "1e5.5", "12a", "\xd9\xa1",
    };
    for (const char* text : cases) {
        try {
            // Returning at all is the failure. ADD_FAILURE does not throw, so the remaining texts
            // are still tried.
            parseNumber(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const std::runtime_error& error) {
            // The message must quote the refused text; for the empty text that means two quotes
            // side by side.
            EXPECT_NE(std::string(error.what()).find(std::string("'") + text + "'"), std::string::npos) << error.what();
        }
    }
}

// Refusal is an empty optional here, not an exception. A leading zero does not mean octal: "0164"
// is 164, not 116. Numbers one past either end are refused, where parseNumber would turn them into
// reals.
TEST(ParseInteger, AcceptsOnlySignedDigitsInRange) {
    EXPECT_EQ(parseInteger("0"), 0);
    EXPECT_EQ(parseInteger("+3"), 3);
    EXPECT_EQ(parseInteger("-42"), -42);
    EXPECT_EQ(parseInteger("0164"), 164);
    EXPECT_EQ(parseInteger("9223372036854775807"), maxWhole);
    EXPECT_EQ(parseInteger("-9223372036854775808"), minWhole);
    for (const char* text : {"", "-", "+", "1.0", "1e3", " 1", "1 ", "0x1", "+-1", "-+1", "A1", "9223372036854775808",
                             "-9223372036854775809"})
        EXPECT_EQ(parseInteger(text), std::nullopt) << text;
}

// Every line of the fixture holds the bits of a double and the text that node's
// String(x) gives for it; see make_fixture.js next to it.
TEST(NumberToText, AgreesWithEcmaScriptEngineOnFixture) {
    std::ifstream in(std::string(KELVO_TEST_DATA_DIR) + "/numbers/number_to_text.tsv");
    ASSERT_TRUE(in) << "missing number_to_text.tsv";
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        // Sixteen hex digits make up the 64 bits. A blank line or another layout ends the test
        // here, before stoull sees it.
        ASSERT_EQ(tab, 16u) << line;
        // For example, 3ff0000000000000 becomes 1.0.
        const double value = std::bit_cast<double>(std::stoull(line.substr(0, tab), nullptr, 16));
        EXPECT_EQ(numberToText(value), line.substr(tab + 1)) << line;

        // The cell text always reads back as the same real number.
        const Number back = parseNumber(realToCellText(value));
        // parseNumber throws on "NaN" and "Infinity", so the fixture can hold finite values only.
        ASSERT_TRUE(std::holds_alternative<double>(back)) << line;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(std::get<double>(back)), std::bit_cast<std::uint64_t>(value)) << line;
        ++count;
    }
    // Without this, an empty or truncated fixture would pass with little or nothing compared.
    EXPECT_GT(count, 1000);
}

}  // namespace
}  // namespace kelvo
