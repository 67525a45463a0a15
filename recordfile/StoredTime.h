#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A TimeAndDate as the station stores it, "2026-12-22 10:33:01+01:00": the wall-clock time
// at the station and its offset from UTC. Read and written here without Qt's date parser,
// so that millions of records go through in a second or two.

// A date and time on the calendar, without a time zone.
struct WallTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;

    // Seconds since 1970-01-01 00:00:00 of this calendar, as if it were UTC.
    std::int64_t seconds() const;
    static WallTime fromSeconds(std::int64_t seconds);
    static bool valid(int year, int month, int day, int hour, int minute, int second);
};

struct StoredTime {
    WallTime wall;
    int offsetSeconds = 0; // east of UTC

    // The instant, in seconds since the epoch (UTC).
    std::int64_t utc() const { return wall.seconds() - offsetSeconds; }

    // The stored form with a space between date and time, as the store keeps it.
    std::string storedText() const;
    // ISO 8601 with a "T" and the offset: "2026-12-22T10:33:01+01:00".
    std::string isoText() const;
    // Days since 1899-12-30 with the time as a fraction: a spreadsheet's date-time value
    // for the wall-clock time.
    double spreadsheetSerial() const;
};

// The stored form exactly; nothing for any other text.
std::optional<StoredTime> parseStoredTime(std::string_view text);

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(int year, int month, int day);
