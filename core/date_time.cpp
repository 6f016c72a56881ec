/*
 * Turns spreadsheet serial numbers and ISO 8601 texts into normalized date and time texts. Serials
 * and parsed date-times meet in one form, a signed count of milliseconds or microseconds from
 * 1970-01-01, which isoDateTimeText splits into a day and a time of day and writes out. Day counts
 * and calendar dates convert into each other through daysFromCivil and civilFromDays, in integer
 * arithmetic alone. Range checks come before the steps that multiply further, so those stay within
 * 64 bits.
 */
#include "core/date_time.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <variant>

namespace kelvo {

namespace {

constexpr std::int64_t millisPerDay = 86'400'000;
constexpr std::int64_t microsPerDay = 86'400'000'000;
// Date-times lie at most this many days before or after 1970-01-01.
constexpr std::int64_t maxDays = 100'000'000;
constexpr std::int64_t maxMillis = maxDays * millisPerDay;
// 8.64e18, just under the 64-bit limit of about 9.22e18, so a count of milliseconds within
// maxMillis can be multiplied by 1000 without overflow.
constexpr std::int64_t maxMicros = maxDays * microsPerDay;

// Splits a count into whole units (rounded toward negative infinity) and a remainder
// in [0, unit), without the overflow that recomputing the remainder could cause.
struct Split {
    std::int64_t units;
    std::int64_t rest;
};

Split floorSplit(std::int64_t count, std::int64_t unit) {
    Split split{count / unit, count % unit};
    // Division truncates toward zero, so a negative count leaves a negative remainder: -1 ms with
    // a unit of one day gives 0 and -1, corrected to day -1 and 86,399,999 ms.
    if (split.rest < 0) {
        split.rest += unit;
        --split.units;
    }
    return split;
}

// Fills exactly width places from the right, with leading zeros, and returns the position after
// them so that calls can be chained. Digits beyond width are lost, so the caller picks a width
// that fits.
char* putDigits(char* out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

bool isLeapYear(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned daysInMonth(std::int64_t year, unsigned month) {
    static constexpr unsigned lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

std::string serialText(const Number& serial) {
    return std::holds_alternative<std::int64_t>(serial) ? wholeToText(std::get<std::int64_t>(serial))
                                                        : numberToText(std::get<double>(serial));
}

[[noreturn]] void throwOutOfRange(const char* kind, const Number& serial) {
    std::string message = kind;
    message += " value ";
    message += serialText(serial);
    message += " is outside the supported range of date-times";
    throw std::runtime_error(message);
}

// Milliseconds since the serial's origin plus the serial's days and fractions, rounded
// to the nearest millisecond, checked against the supported range.
std::int64_t serialToEpochMillis(const Number& serial, std::int64_t originMillis, const char* kind) {
    std::int64_t millis = 0;
    if (const auto* whole = std::get_if<std::int64_t>(&serial)) {
        if (__builtin_mul_overflow(*whole, std::int64_t{24}, &millis) ||
            __builtin_mul_overflow(millis, std::int64_t{3600}, &millis) ||
            __builtin_mul_overflow(millis, std::int64_t{1000}, &millis))
            throwOutOfRange(kind, serial);
    } else {
        const double real = std::get<double>(serial) * 24 * 3600 * 1000;
        // The range test also rejects NaN; 2^63 bounds the conversion to 64 bits.
        const double rounded = std::round(real);
        if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) throwOutOfRange(kind, serial);
        millis = static_cast<std::int64_t>(rounded);
    }
    std::int64_t epochMillis = 0;
    // The sum is tested for overflow first, because a wrapped value could land inside the range by
    // chance.
    if (__builtin_add_overflow(originMillis, millis, &epochMillis) || epochMillis < -maxMillis ||
        epochMillis > maxMillis)
        throwOutOfRange(kind, serial);
    return epochMillis;
}

// Cursor over an ISO 8601 text; every reader returns false on a mismatch.
class IsoScanner {
public:
    explicit IsoScanner(std::string_view text) : _text(text) {}

    bool atEnd() const { return _pos == _text.size(); }
    bool peekIsDigit() const { return !atEnd() && isDigit(_text[_pos]); }

    bool accept(char c) {
        if (atEnd() || _text[_pos] != c) return false;
        ++_pos;
        return true;
    }

    bool acceptAny(std::string_view chars, char& found) {
        if (atEnd() || chars.find(_text[_pos]) == std::string_view::npos) return false;
        found = _text[_pos++];
        return true;
    }

    // Takes exactly count digits. After a failure the digits read so far stay consumed, so callers
    // give up instead of trying another form.
    bool digits(std::size_t count, std::int64_t& value) {
        value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (!peekIsDigit()) return false;
            value = value * 10 + (_text[_pos++] - '0');
        }
        return true;
    }

    // Between minCount and maxCount digits, as many as there are.
    bool digitRun(std::size_t minCount, std::size_t maxCount, std::int64_t& value) {
        value = 0;
        std::size_t count = 0;
        while (count < maxCount && peekIsDigit()) {
            value = value * 10 + (_text[_pos++] - '0');
            ++count;
        }
        // A digit still waiting means the run is longer than maxCount: with a limit of six, a
        // seven-digit year fails here.
        return count >= minCount && !peekIsDigit();
    }

    // A fraction of a second as microseconds; digits past the sixth are read and dropped.
    bool fractionMicros(std::int64_t& micros) {
        micros = 0;
        std::size_t count = 0;
        while (peekIsDigit()) {
            if (count < 6) micros = micros * 10 + (_text[_pos] - '0');
            ++_pos;
            ++count;
        }
        // Scales a short fraction up to six places: ".5" reads 5 and becomes 500,000. A point with
        // no digit after it fails.
        for (std::size_t i = count; i < 6; ++i) micros *= 10;
        return count > 0;
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    std::string_view _text;
    std::size_t _pos = 0;
};

struct IsoDateTime {
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t second = 0;
    std::int64_t micros = 0;
    bool hasZone = false;
    std::int64_t zoneMinutes = 0;  // east of UTC
};

// Fills out from left to right, so it may be partly filled after a false result. It must come in
// fresh: parts missing from the text keep their defaults.
bool scanIsoDateTime(std::string_view text, IsoDateTime& out) {
    IsoScanner in(text);
    char sign = 0;
    const bool hasYearSign = in.acceptAny("+-", sign);
    if (!in.digitRun(4, 6, out.year)) return false;
    if (hasYearSign && sign == '-') out.year = -out.year;
    if (!in.accept('-') || !in.digits(2, out.month) || !in.accept('-') || !in.digits(2, out.day)) return false;
    // The month is tested before daysInMonth uses it as an index. 2023-02-29 fails, since that
    // month has 28 days.
    if (out.month < 1 || out.month > 12 || out.day < 1 ||
        out.day > daysInMonth(out.year, static_cast<unsigned>(out.month)))
        return false;
    if (in.atEnd()) return true;

    char separator = 0;
    if (!in.acceptAny("Tt ", separator) || !in.digits(2, out.hour)) return false;
    if (in.accept(':')) {
        if (!in.digits(2, out.minute)) return false;
        if (in.accept(':')) {
            if (!in.digits(2, out.second)) return false;
            char point = 0;
            if (in.acceptAny(".,", point) && !in.fractionMicros(out.micros)) return false;
        }
    }
    if (out.hour > 23 || out.minute > 59 || out.second > 59) return false;

    char zone = 0;
    if (in.acceptAny("Zz", zone)) {
        out.hasZone = true;
    } else if (in.acceptAny("+-", zone)) {
        out.hasZone = true;
        std::int64_t hours = 0;
        std::int64_t minutes = 0;
        if (!in.digits(2, hours)) return false;
        const bool colon = in.accept(':');
        // After a colon minutes must follow; without one, a digit announces them, so "+05",
        // "+0530" and "+05:30" all pass, the last two as 330 minutes.
        if ((colon || in.peekIsDigit()) && !in.digits(2, minutes)) return false;
        if (hours > 23 || minutes > 59) return false;
        out.zoneMinutes = (zone == '-' ? -1 : 1) * (hours * 60 + minutes);
    }
    return in.atEnd();
}

}  // namespace

std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Howard Hinnant's algorithm: years start in March so that the leap day ends the year.
    year -= month <= 2 ? 1 : 0;
    // Adding -399 to a negative year makes the truncating division round down: year -1 falls in
    // era -1 as year 399 of it, which keeps yearOfEra in 0 to 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March,
    // 31 for April, 61 for May.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146,097 days, and 719,468 days lie between 0000-03-01 and
    // 1970-01-01. For 1970-01-01 itself: era 4, dayOfEra 135,080, so 584,388 + 135,080 - 719,468 =
    // 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

CivilDate civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives the year. Day 1460, the
    // leap day that ends year 3, gives 1459 / 365 = 3, where a plain division would give 4.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Inverse of the days-before-month formula: day 30 gives 152 / 153 = 0, March, and day 31
    // gives 157 / 153 = 1, April.
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

std::string isoDateTimeText(std::int64_t epochMicros, bool utc) {
    const Split split = floorSplit(epochMicros, microsPerDay);
    auto timeOfDay = static_cast<std::uint64_t>(split.rest);
    const CivilDate date = civilFromDays(split.units);

    // The longest text, with a signed six-digit year, six fraction digits and Z, takes 30
    // characters. No 64-bit count of microseconds reaches a seven-digit year.
    char buffer[40];
    char* out = buffer;
    const std::uint64_t absYear =
        date.year < 0 ? static_cast<std::uint64_t>(-date.year) : static_cast<std::uint64_t>(date.year);
    if (absYear <= 9999) {
        if (date.year < 0) *out++ = '-';
        out = putDigits(out, absYear, 4);
    } else {
        *out++ = date.year < 0 ? '-' : '+';
        out = putDigits(out, absYear, 6);
    }
    *out++ = '-';
    out = putDigits(out, date.month, 2);
    *out++ = '-';
    out = putDigits(out, date.day, 2);
    *out++ = 'T';
    const std::uint64_t micros = timeOfDay % 1'000'000;
    timeOfDay /= 1'000'000;
    out = putDigits(out, timeOfDay / 3600, 2);
    *out++ = ':';
    out = putDigits(out, timeOfDay / 60 % 60, 2);
    *out++ = ':';
    out = putDigits(out, timeOfDay % 60, 2);
    *out++ = '.';
    out = putDigits(out, micros / 1000, 3);
    if (micros % 1000 != 0) out = putDigits(out, micros % 1000, 3);
    if (utc) *out++ = 'Z';
    return std::string(buffer, out);
}

std::string serialToDateText(const Number& serial, DateSystem system) {
    // Days from 1970-01-01 back to 1899-12-30 and to 1904-01-01.
    const std::int64_t originMillis = (system == DateSystem::from1904 ? -24107 : -25569) * millisPerDay;
    // 45000.5 in the 1900 system is 19,431.5 days after 1970-01-01 and gives
    // "2023-03-15T12:00:00.000".
    return isoDateTimeText(serialToEpochMillis(serial, originMillis, "Date") * 1000, false);
}

std::string serialToTimeText(const Number& serial) {
    // The origin is a whole number of days, so it shifts the range check but not the time of day.
    static constexpr std::int64_t originMillis = -719528 * millisPerDay;  // 0000-01-01
    const std::int64_t epochMillis = serialToEpochMillis(serial, originMillis, "Time");
    // -0.25 leaves a rest of 64,800,000 ms, "18:00:00". A serial just below 1 that rounds up to a
    // full day gives "00:00:00".
    const auto seconds = static_cast<std::uint64_t>(floorSplit(epochMillis, millisPerDay).rest) / 1000;
    char buffer[8];
    char* out = putDigits(buffer, seconds / 3600, 2);
    *out++ = ':';
    out = putDigits(out, seconds / 60 % 60, 2);
    *out++ = ':';
    out = putDigits(out, seconds % 60, 2);
    return std::string(buffer, out);
}

std::optional<std::string> isoTimeOfDayText(std::string_view text) {
    IsoScanner in(text);
    in.accept('T');
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t second = 0;
    std::int64_t micros = 0;
    if (!in.digits(2, hour) || !in.accept(':') || !in.digits(2, minute)) return std::nullopt;
    if (in.accept(':')) {
        if (!in.digits(2, second)) return std::nullopt;
        char point = 0;
        if (in.acceptAny(".,", point) && !in.fractionMicros(micros)) return std::nullopt;
    }
    if (!in.atEnd() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // As the time rule reads a serial: rounded to the millisecond, then cut to the second.
    const std::int64_t millis =
        static_cast<std::int64_t>((hour * 60 + minute) * 60 + second) * 1000 + (micros + 500) / 1000;
    // Rounding can reach 24:00:00, which the modulo turns back to midnight: 23:59:59.9996 becomes
    // "00:00:00".
    const auto seconds = static_cast<std::uint64_t>(millis / 1000 % (std::int64_t{24} * 3600));
    char buffer[8];
    char* out = putDigits(buffer, seconds / 3600, 2);
    *out++ = ':';
    out = putDigits(out, seconds / 60 % 60, 2);
    *out++ = ':';
    out = putDigits(out, seconds % 60, 2);
    return std::string(buffer, out);
}

std::string isoDateValueToText(std::string_view text) {
    IsoDateTime parsed;
    if (!scanIsoDateTime(text, parsed)) {
        std::string message = "Invalid ISO 8601 date or date-time: '";
        message.append(text);
        message += '\'';
        throw std::runtime_error(message);
    }
    const std::int64_t days =
        daysFromCivil(parsed.year, static_cast<unsigned>(parsed.month), static_cast<unsigned>(parsed.day));
    // Six-digit years reach beyond 64-bit microseconds: rule them out by days first.
    const bool daysInRange = days >= -maxDays - 1 && days <= maxDays + 1;
    std::int64_t micros = 0;
    // The one-day margin keeps dates that only the time and zone bring into range: day -maxDays -
    // 1 at 23:00-02:00 is 01:00 UTC on day -maxDays. The exact limit is tested on micros below.
    if (daysInRange) {
        // The offset is subtracted to reach UTC: 2023-03-15T00:30+01:00 gives -1800 seconds and so
        // 23:30 on the day before.
        const std::int64_t seconds = (parsed.hour * 60 + parsed.minute - parsed.zoneMinutes) * 60 + parsed.second;
        micros = days * microsPerDay + seconds * 1'000'000 + parsed.micros;
    }
    if (!daysInRange || micros < -maxMicros || micros > maxMicros) {
        std::string message = "ISO 8601 date-time '";
        message.append(text);
        message += "' is outside the supported range of date-times";
        throw std::runtime_error(message);
    }
    return isoDateTimeText(micros, parsed.hasZone);
}

}  // namespace kelvo
