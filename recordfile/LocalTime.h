#pragma once

#include "recordfile/StoredTime.h"

#include <QTimeZone>
#include <cstdint>
#include <vector>

// Wall-clock times of a time zone and the instants they stand for. A wall-clock time
// names no instant inside the gap where clocks are put forward, and two in the hour
// repeated when they are put back.
class LocalTime {
public:
    explicit LocalTime(QTimeZone zone);

    const QTimeZone& zone() const { return zone_; }

    // The instants (seconds since the epoch, earliest first) at which the zone's clocks
    // showed this wall-clock time (seconds as WallTime::seconds() counts them).
    std::vector<std::int64_t> instantsAt(std::int64_t wallSeconds) const;
    // The first instant at which the clocks showed this time or a later one: inside a gap,
    // the moment they were put forward.
    std::int64_t firstInstantShowing(std::int64_t wallSeconds) const;
    // The last instant at which they showed this time, or the moment they were put
    // forward past it.
    std::int64_t lastInstantShowing(std::int64_t wallSeconds) const;

    // The offset from UTC in force at an instant.
    int offsetAt(std::int64_t utc) const;

private:
    std::int64_t forwardJumpAround(std::int64_t wallSeconds) const;

    QTimeZone zone_;
};
