#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/numbers.h"

namespace kelvo {

// Zone-free civil calendar. Nothing here consults the machine's time zone: a "local"
// date-time is the wall-clock reading as written, kept without a zone designator.

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12, day 1-31).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The proleptic Gregorian date that lies the given number of days after 1970-01-01.
CivilDate civilFromDays(std::int64_t days);

// ISO 8601 text of the instant epochMicros microseconds after 1970-01-01T00:00:00:
// "YYYY-MM-DDTHH:MM:SS.mmm", three more digits when the microseconds are not zero, and
// "Z" when utc. Years outside 0-9999 carry a sign, years outside -9999..9999 six digits.
std::string isoDateTimeText(std::int64_t epochMicros, bool utc);

// Where a workbook's serial dates count from: day 0 is 1899-12-30 in the usual system (so that
// 1900-03-01 is day 61), 1904-01-01 in the one some workbooks choose.
enum class DateSystem : std::uint8_t { from1900, from1904 };

// Spreadsheet serial date (days and fractions of a day since the start of `system`) as a
// local ISO date-time text; the fraction is rounded to the nearest millisecond.
// Throws std::runtime_error for NaN, infinities and results more than 100,000,000 days
// away from 1970-01-01.
std::string serialToDateText(const Number& serial, DateSystem system = DateSystem::from1900);

// Time of day of a serial value as "HH:MM:SS": whole days dropped, negative values
// counted back from midnight, rounded to the millisecond and then cut to the second.
// Throws like serialToDateText, the day count taken from 0000-01-01.
std::string serialToTimeText(const Number& serial);

// Reads an ISO 8601 time of day alone ("10:10", "10:10:10", "T10:10:10.5"; no zone designator) and
// writes it as serialToTimeText does ("10:10:10"); no value for any other text.
std::optional<std::string> isoTimeOfDayText(std::string_view text);

// Reads an ISO 8601 date ("2023-03-15", "+012345-01-01") or date-time ("T" or a space
// between date and time; optional seconds fraction and zone designator "Z", "+hh:mm",
// "+hhmm" or "+hh") and writes it back as an ISO date-time text. Without a designator
// the wall-clock reading is kept as a local date-time; with one, the same instant is
// written in UTC with "Z". Fraction digits beyond microseconds are cut off.
// Throws std::runtime_error naming the text when it is not such a date or date-time.
std::string isoDateValueToText(std::string_view text);

}  // namespace kelvo
