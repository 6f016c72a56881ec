/*
 * Tests the conversions between day numbers, microsecond counts, serial dates and ISO 8601 text,
 * mostly through tables of inputs and expected results. The calendar functions come first, as
 * exact inverses of each other, then the writing of text, then the serial and ISO inputs that end
 * in such text. Day and microsecond counts start at 1970-01-01, while serial 0 is 1899-12-30,
 * which is day -25569. The parameterised serial tests change the TZ variable of the whole process
 * and put it back after each test, so they must not run beside other threads that use the
 * environment.
 */
#include "core/date_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace kelvo {
namespace {

using Whole = std::int64_t;

// 86,400 seconds of 1,000,000 microseconds; leap seconds do not count.
constexpr std::int64_t microsPerDay = 86'400'000'000;

// Year 0 exists and follows year -1, so their border lies between days -719529 and -719528. 1900
// is no leap year: from 1899-12-30 to 1900-03-01 there are 2 + 31 + 28 = 61 days, which is -25508
// - -25569.
TEST(CivilCalendar, KnownDayNumbers) {
    const struct {
        std::int64_t year;
        unsigned month;
        unsigned day;
        std::int64_t days;
    } cases[] = {
        {1970, 1, 1, 0},
        {1969, 12, 31, -1},
        {2000, 2, 29, 11016},
        {2000, 3, 1, 11017},
        {1900, 3, 1, -25508},
        {1899, 12, 30, -25569},
        {0, 1, 1, -719528},
        {-1, 12, 31, -719529},
        {275760, 9, 13, 100'000'000},
        {-271821, 4, 20, -100'000'000},
    };
    for (const auto& c : cases) {
        // Each row is checked in both directions, so an error shared by the two functions cannot
        // hide behind a round trip.
        EXPECT_EQ(daysFromCivil(c.year, c.month, c.day), c.days) << c.year << '-' << c.month;
        const CivilDate date = civilFromDays(c.days);
        EXPECT_EQ(date.year, c.year);
        EXPECT_EQ(date.month, c.month);
        EXPECT_EQ(date.day, c.day);
    }
}

// Walks day by day across several 400-year cycles on both sides of year 0: each day
// must be the successor of the one before and read back to its own number.
TEST(CivilCalendar, ConsecutiveDaysRoundTrip) {
    // The day before the first one of the loop, so that the first step has a predecessor to
    // compare with.
    CivilDate previous = civilFromDays(-800'001);
    // A 400-year cycle has 146,097 days, so the walk covers more than five of them on either side
    // of 1970 and reaches back past year 0.
    for (std::int64_t days = -800'000; days <= 800'000; ++days) {
        const CivilDate date = civilFromDays(days);
        ASSERT_EQ(daysFromCivil(date.year, date.month, date.day), days);
        const bool nextDay = date.year == previous.year && date.month == previous.month && date.day == previous.day + 1;
        const bool nextMonth = date.year == previous.year && date.month == previous.month + 1 && date.day == 1;
        const bool nextYear = date.year == previous.year + 1 && date.month == 1 && date.day == 1 &&
                              previous.month == 12 && previous.day == 31;
        // Stops at the first bad day, since the days after it would be compared with a wrong
        // predecessor.
        ASSERT_TRUE(nextDay || nextMonth || nextYear) << days;
        previous = date;
    }
}

// The fraction has three digits, or six when the microseconds are not whole milliseconds: 1000
// gives .001 and 1 gives .000001. Years from -9999 to 9999 take four digits, with a sign only when
// negative; years beyond take a sign and six digits. The ends of the 64-bit range must come out
// without overflow.
TEST(IsoDateTimeText, WritesExtendedForm) {
    const struct {
        // Counted from 1970-01-01T00:00. A negative count belongs to the earlier day, so -1 is the
        // last microsecond of 1969, not a negative time on 1 January.
        std::int64_t micros;
        // Only adds the Z; the clock time stays the same.
        bool utc;
        const char* text;
    } cases[] = {
        {0, false, "1970-01-01T00:00:00.000"},
        {0, true, "1970-01-01T00:00:00.000Z"},
        {1, false, "1970-01-01T00:00:00.000001"},
        {1000, false, "1970-01-01T00:00:00.001"},
        {-1, true, "1969-12-31T23:59:59.999999Z"},
        {11017 * microsPerDay + 45'296'789'000, false, "2000-03-01T12:34:56.789"},
        {-719528 * microsPerDay, false, "0000-01-01T00:00:00.000"},
        {-719529 * microsPerDay, false, "-0001-12-31T00:00:00.000"},
        {2932897 * microsPerDay - 1000, false, "9999-12-31T23:59:59.999"},
        {2932897 * microsPerDay, false, "+010000-01-01T00:00:00.000"},
        {-4371587 * microsPerDay, false, "-9999-01-01T00:00:00.000"},
        {-4371588 * microsPerDay, false, "-010000-12-31T00:00:00.000"},
        {100'000'000 * microsPerDay, true, "+275760-09-13T00:00:00.000Z"},
        {std::numeric_limits<std::int64_t>::min(), true, "-290308-12-21T19:59:05.224192Z"},
        {std::numeric_limits<std::int64_t>::max(), false, "+294247-01-10T04:00:54.775807"},
    };
    for (const auto& c : cases) EXPECT_EQ(isoDateTimeText(c.micros, c.utc), c.text);
}

// Serial dates and times are wall-clock arithmetic: the machine's zone, including its
// daylight saving rules and historical offsets, must not show in the results.
class SerialDateTime : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // Copied into a string at once, because setenv may make the pointer from getenv invalid.
        if (const char* tz = std::getenv("TZ")) _savedTz = tz;
        setenv("TZ", GetParam(), 1);
        // Makes the C library take over the new TZ value; TearDown needs the same call after
        // restoring it.
        tzset();
    }

    void TearDown() override {
        if (_savedTz)
            setenv("TZ", _savedTz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set at all. TearDown then removes the variable, as an unset TZ means
    // something else than an empty one.
    std::optional<std::string> _savedTz;
};

// The whole part counts days from 1899-12-30 and the fraction is the part of the day gone by,
// always forward: 45000.75 is 18:00, and -0.25 is 18:00 on the day before. For 0.999999,
// 86,399,913.6 milliseconds round to 23:59:59.914.
TEST_P(SerialDateTime, DateRule) {
    const struct {
        // Holds a whole number or a double. The tables use both kinds, and the two ends of the
        // range come as one of each.
        Number serial;
        const char* text;
    } cases[] = {
        {Whole{45000}, "2023-03-15T00:00:00.000"},
        {45000.75, "2023-03-15T18:00:00.000"},
        {Whole{45200}, "2023-10-01T00:00:00.000"},
        // 02:00 on the day clocks in Amsterdam jump from 02:00 to 03:00.
        {45011.0 + 2.0 / 24.0, "2023-03-26T02:00:00.000"},
        {Whole{0}, "1899-12-30T00:00:00.000"},
        {Whole{-1}, "1899-12-29T00:00:00.000"},
        {Whole{61}, "1900-03-01T00:00:00.000"},
        {-0.25, "1899-12-29T18:00:00.000"},
        // Rounded to the nearest millisecond, not cut.
        {0.520833333333333, "1899-12-30T12:30:00.000"},
        {1.15740740740741E-05, "1899-12-30T00:00:01.000"},
        {0.999999, "1899-12-30T23:59:59.914"},
        {Whole{2958465}, "9999-12-31T00:00:00.000"},
        {Whole{2958466}, "+010000-01-01T00:00:00.000"},
        {Whole{-693959}, "0000-01-01T00:00:00.000"},
        {Whole{-693960}, "-0001-12-31T00:00:00.000"},
        // The ends of the supported range, 100,000,000 days either side of 1970.
        {Whole{100'025'569}, "+275760-09-13T00:00:00.000"},
        {-99'974'431.0, "-271821-04-20T00:00:00.000"},
    };
    for (const auto& c : cases) EXPECT_EQ(serialToDateText(c.serial), c.text) << c.text;

    // The 1904 system: the same serial, 1,462 days later.
    const struct {
        Number serial;
        const char* text;
    } cases1904[] = {
        {Whole{0}, "1904-01-01T00:00:00.000"},
        {Whole{43173}, "2022-03-15T00:00:00.000"},
        {-0.25, "1903-12-31T18:00:00.000"},
    };
    // Serial 43173 stands for 43173 + 1462 = 44635 in the default system, which is 2022-03-15.
    // Negative serials count back from 1904-01-01.
    for (const auto& c : cases1904) EXPECT_EQ(serialToDateText(c.serial, DateSystem::from1904), c.text) << c.text;
}

// Only the time of day is left, so whole serials give midnight. The results are those of rounding
// to milliseconds and then cutting to seconds: 0.99999999 is 86,399,999.136 ms and stays 23:59:59,
// while 0.999999999 is 86,399,999.9136 ms, rounds up to a full day and wraps to 00:00:00.
TEST_P(SerialDateTime, TimeRule) {
    const struct {
        Number serial;
        const char* text;
    } cases[] = {
        {0.5, "12:00:00"},
        {1.75, "18:00:00"},
        {0.999999, "23:59:59"},
        {0.99999999, "23:59:59"},
        {0.999999999, "00:00:00"},
        {0.520833333333333, "12:30:00"},
        {1.15740740740741E-05, "00:00:01"},
        {-0.25, "18:00:00"},
        {-1.5, "12:00:00"},
        {Whole{0}, "00:00:00"},
        {Whole{3}, "00:00:00"},
        {Whole{100'719'528}, "00:00:00"},
        {45011.0 + 2.0 / 24.0, "02:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(serialToTimeText(c.serial), c.text) << c.text;
}

// Runs both rules in zones ahead of and behind UTC, one of them with a half-hour offset, and
// expects the same text in each.
INSTANTIATE_TEST_SUITE_P(TimeZones, SerialDateTime,
                         testing::Values("UTC", "Europe/Amsterdam", "Asia/Shanghai", "America/St_Johns"));

// A plain test without the fixture: it runs once, in whatever zone the process has.
TEST(SerialDateTime, RejectsValuesOutsideTheRange) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        Number serial;
        // Text that the error message must contain, so that the rejected value can be recognised
        // from it.
        const char* named;
        bool timeToo;  // also outside the time rule's range
    } dates[] = {
        {std::numeric_limits<double>::quiet_NaN(), "NaN", true},
        {inf, "Infinity", true},
        {-inf, "-Infinity", true},
        {1e300, "1e+300", true},
        {Whole{100'025'570}, "100025570", false},
        {-99'974'432.0, "-99974432", true},
        {std::numeric_limits<Whole>::max(), "9223372036854775807", true},
        {Whole{106'751'991'167'301}, "106751991167301", true},
    };
    // 100025570 is one day past the end for dates but still valid as a time, hence its false. The
    // largest 64-bit value must be turned away by the range, not wrap around in the arithmetic.
    for (const auto& c : dates) {
        try {
            serialToDateText(c.serial);
            // Reached only when nothing was thrown; ADD_FAILURE records the failure and does not
            // throw itself.
            ADD_FAILURE() << "accepted " << c.named;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
        }
        if (c.timeToo) {
            EXPECT_THROW(serialToTimeText(c.serial), std::runtime_error) << c.named;
        }
    }
    // The time rule counts from year 0, so its range ends elsewhere.
    EXPECT_THROW(serialToTimeText(Whole{100'719'529}), std::runtime_error);
    // Day 0 of 1970 is day 719,528 of this count, so 100,000,000 days either side of it give
    // -99,280,472 to 100,719,528. The values just outside must throw and the lower end itself must
    // pass.
    EXPECT_THROW(serialToTimeText(Whole{-99'280'473}), std::runtime_error);
    EXPECT_EQ(serialToTimeText(Whole{-99'280'472}), "00:00:00");
}

// Text without a zone keeps its clock time and gets no Z. With a zone, the offset is subtracted:
// 10:20:30+02:00 becomes 08:20:30Z, and 23:30-01:30 on 31 December moves into the next year.
// Fraction digits after the sixth are cut, not rounded, so .1234567 ends as .123456.
TEST(IsoDateValueToText, KeepsLocalAndConvertsZonedToUtc) {
    const struct {
        const char* value;
        const char* text;
    } cases[] = {
        {"2023-03-15", "2023-03-15T00:00:00.000"},
        {"2023-03-15T10:20:30", "2023-03-15T10:20:30.000"},
        {"2023-03-15 10:20:30", "2023-03-15T10:20:30.000"},
        {"2023-03-15T10:20", "2023-03-15T10:20:00.000"},
        {"2023-03-15T10:20:30.5", "2023-03-15T10:20:30.500"},
        {"2023-03-15T10:20:30,25", "2023-03-15T10:20:30.250"},
        {"2023-03-15T10:20:30.000001", "2023-03-15T10:20:30.000001"},
        {"2023-03-15T10:20:30.1234567", "2023-03-15T10:20:30.123456"},
        {"2023-03-15T10:20:30Z", "2023-03-15T10:20:30.000Z"},
        {"2023-03-15T10:20:30z", "2023-03-15T10:20:30.000Z"},
        {"2023-03-15T10:20:30+02:00", "2023-03-15T08:20:30.000Z"},
        {"2023-03-15T10:20:30+0200", "2023-03-15T08:20:30.000Z"},
        {"2023-03-15T10:20:30+02", "2023-03-15T08:20:30.000Z"},
        {"2023-03-15T00:30:00.25+01:00", "2023-03-14T23:30:00.250Z"},
        {"2023-12-31T23:30:00-01:30", "2024-01-01T01:00:00.000Z"},
        {"2024-02-29", "2024-02-29T00:00:00.000"},
        {"0000-01-01", "0000-01-01T00:00:00.000"},
        {"-0001-12-31", "-0001-12-31T00:00:00.000"},
        {"+2023-03-15", "2023-03-15T00:00:00.000"},
        {"+012345-06-07T01:02:03", "+012345-06-07T01:02:03.000"},
        {"-271821-04-20T00:00:00Z", "-271821-04-20T00:00:00.000Z"},
        {"+275760-09-13T00:00:00", "+275760-09-13T00:00:00.000"},
    };
    for (const auto& c : cases) EXPECT_EQ(isoDateValueToText(c.value), c.text) << c.value;
}

// The shape is strict: fixed digit counts, no spaces around the value, no hour 24 or second 60,
// and a zone only after a time. The range applies to the converted moment:
// +275760-09-13T00:00:00-00:01 has a valid local time, but in UTC it is one minute past the end.
TEST(IsoDateValueToText, RejectsInvalidText) {
    const char* const cases[] = {
        "",
        "garbage",
        "2023",
        "2023-03",
        "2023-3-15",
        "23-03-15",
        "1234567-01-01",
        "2023-13-01",
        "2023-00-10",
        "2023-02-29",
        "2023-04-31",
        "2023-03-00",
        "2023-03-15T",
        "2023-03-15T1",
        "2023-03-15T24:00:00",
        "2023-03-15T10:60:00",
        "2023-03-15T10:20:60",
        "2023-03-15T10:20:30.",
        "2023-03-15T10:20:30+2",
        "2023-03-15T10:20:30+24:00",
        "2023-03-15T10:20:30+01:60",
        "2023-03-15T10:20:30+01:0",
        "2023-03-15Z",
        "2023-03-15x",
        " 2023-03-15",
        "2023-03-15 ",
        "2023-03-15T10:20:30ZZ",
        "2023/03/15",
        // Valid shape, but beyond 100,000,000 days from 1970.
        "+275760-09-13T00:00:00.001",
        "-271821-04-19T23:59:59Z",
        "999999-12-31",
        "+275760-09-13T00:00:00-00:01",
    };
    for (const char* text : cases) {
        try {
            isoDateValueToText(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const std::runtime_error& error) {
            // The message must quote the whole input; for the empty text this looks for a pair of
            // quotes with nothing between them.
            EXPECT_NE(std::string(error.what()).find(std::string("'") + text + "'"), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace kelvo
