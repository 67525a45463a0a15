/*
 * Converts between the station's time text, calendar fields, seconds since 1970 and spreadsheet
 * day values, with integer arithmetic throughout except for the spreadsheet value. Parsing checks
 * the shape, then the digits, then the ranges, and keeps the wall-clock time apart from its
 * offset. The day count and its inverse work on years that begin in March, which puts the leap day
 * at the end of a year.
 */
#include "recordfile/StoredTime.h"

#include <cstdio>
#include <cstdlib>

namespace {

bool leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12, as it indexes the table.
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

// Reads exactly `count` digits at `at`.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    // The caller must have made sure that the text reaches to at + count. Signs and blanks are
    // refused like any other character that is not a digit.
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

constexpr std::int64_t secondsPerDay = 86400;
// 1899-12-30, day 0 of spreadsheet date values, counted from 1970-01-01.
constexpr std::int64_t spreadsheetEpochDays = -25569;

std::string format(const StoredTime& time, char separator) {
    // The sign is printed on its own, so hours and minutes come from the absolute value: -5400
    // gives 90 minutes and "-01:30". Seconds of an offset are dropped.
    const int minutes = std::abs(time.offsetSeconds) / 60;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d%c%02d:%02d", time.wall.year,
                  time.wall.month, time.wall.day, separator, time.wall.hour, time.wall.minute,
                  time.wall.second, time.offsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

} // namespace

// Howard Hinnant's days_from_civil.
std::int64_t daysFromCivil(int year, int month, int day) {
    // January and February belong to the year before when years begin in March.
    const std::int64_t y = std::int64_t(year) - (month <= 2 ? 1 : 0);
    // An era is 400 years, or 146097 days. Division truncates toward zero, so a negative year is
    // shifted first to round down.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yearOfEra = y - era * 400;
    // Days since 1 March: 1 March gives 0 and 1 January gives (153 * 10 + 2) / 5 = 306.
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is the day count of 1970-01-01 from 0000-03-01, so 1970-01-01 comes out as 0.
    return era * 146097 + dayOfEra - 719468;
}

std::int64_t WallTime::seconds() const {
    return daysFromCivil(year, month, day) * secondsPerDay + hour * 3600 + minute * 60 + second;
}

WallTime WallTime::fromSeconds(std::int64_t seconds) {
    std::int64_t days = seconds / secondsPerDay;
    std::int64_t rest = seconds % secondsPerDay;
    // Before 1970 the remainder is negative and borrows a day: -1 becomes day -1 with 86399
    // seconds, that is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += secondsPerDay;
        --days;
    }
    // Howard Hinnant's civil_from_days.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    // The corrections take the leap days out of the day number, so that dividing by 365 does not
    // run into the next year too early.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months counted from March as 0; 10 and 11 are January and February, for which the year goes
    // up by one again below.
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    WallTime wall;
    wall.day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    wall.month = int(mp < 10 ? mp + 3 : mp - 9);
    wall.year = int(yearOfEra + era * 400 + (wall.month <= 2 ? 1 : 0));
    wall.hour = int(rest / 3600);
    wall.minute = int(rest % 3600 / 60);
    wall.second = int(rest % 60);
    return wall;
}

bool WallTime::valid(int year, int month, int day, int hour, int minute, int second) {
    // The month is tested before daysInMonth uses it as an index. A leap second, :60, is not
    // valid.
    return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month) && hour >= 0 &&
           hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

std::string StoredTime::storedText() const {
    return format(*this, ' ');
}

std::string StoredTime::isoText() const {
    return format(*this, 'T');
}

double StoredTime::spreadsheetSerial() const {
    // Subtracting the negative epoch adds 25569 days: 1970-01-01 gives 25569, and noon on that day
    // 25569.5.
    const std::int64_t days = daysFromCivil(wall.year, wall.month, wall.day) - spreadsheetEpochDays;
    return double(days) + double(wall.hour * 3600 + wall.minute * 60 + wall.second) / secondsPerDay;
}

// The length is tested first, so that each fixed position read afterwards lies within the text.
std::optional<StoredTime> parseStoredTime(std::string_view text) {
    // yyyy-MM-dd HH:mm:ss+HH:MM
    if (text.size() != 25 || text[4] != '-' || text[7] != '-' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':' || (text[19] != '+' && text[19] != '-') ||
        text[22] != ':')
        return std::nullopt;
    StoredTime time;
    WallTime& w = time.wall;
    int offsetHours = 0;
    int offsetMinutes = 0;
    if (!digits(text, 0, 4, w.year) || !digits(text, 5, 2, w.month) || !digits(text, 8, 2, w.day) ||
        !digits(text, 11, 2, w.hour) || !digits(text, 14, 2, w.minute) ||
        !digits(text, 17, 2, w.second) || !digits(text, 20, 2, offsetHours) ||
        !digits(text, 23, 2, offsetMinutes))
        return std::nullopt;
    if (!WallTime::valid(w.year, w.month, w.day, w.hour, w.minute, w.second) || offsetHours > 18 ||
        offsetMinutes > 59)
        return std::nullopt;
    // The sign covers hours and minutes together: -01:30 is -5400. An offset of -00:00 becomes 0,
    // which is written back as +00:00.
    time.offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (text[19] == '-' ? -1 : 1);
    return time;
}
