#pragma once

#include <cstdint>

// Which limit an alarm is judged by: the one the reading crossed when it left its band.
enum class AlarmLimit : std::uint8_t { Low, High };
// An alarm begins when a reading leaves its band and ends when it comes back.
enum class AlarmKind : std::uint8_t { Leaving, Returning };

// One alarm event of one channel.
struct AlarmEvent {
    std::int64_t id = 0;      // its number in the record file; 0 until it is stored
    std::int64_t atMs = 0;    // when it counted, ms since 1970-01-01 00:00 UTC
    std::int64_t sinceMs = 0; // when the reading left its band, or came back, and stayed
    int channel = 0;          // 0 to 7
    AlarmKind kind = AlarmKind::Leaving;
    AlarmLimit limit = AlarmLimit::High;
    std::int16_t limitValue = 0; // the limit's value when the event counted
    double value = 0;            // the reading when the event counted
    friend bool operator==(const AlarmEvent&, const AlarmEvent&) = default;
};

// What a channel's alarm stands at.
struct AlarmState {
    bool active = false; // in alarm
    // Of the leaving event that began the alarm; nothing while not in alarm.
    AlarmLimit limit = AlarmLimit::High;
    std::int16_t limitValue = 0;
    std::int64_t sinceMs = 0;
    double value = 0;
    friend bool operator==(const AlarmState&, const AlarmState&) = default;
};
