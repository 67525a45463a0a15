#pragma once

#include <QDate>
#include <QString>
#include <QTimeZone>
#include <functional>
#include <vector>

// Where the time axis puts its ticks, and what they say. The step is the finest of 1, 2, 5,
// 10, 15 and 30 seconds; 1, 2, 5, 10, 15 and 30 minutes; 1, 2, 3, 6 and 12 hours; 1, 2, 7
// and 14 days; 1, 2, 3 and 6 months; 1, 2, 5, 10, … years that leaves room between the
// labels, and the ticks fall on round local times of that step (12:30, 12:45, 13:00; local
// midnights; Mondays; the first of a month). A tick says its local time, or its date for
// steps of a day and more; ticks of a range that is not wholly today also say the date, the
// first of them and the first of each new day, and a tick at midnight its date alone. The
// year is said where the range is not wholly in the current year.
struct TimeTick {
    double time = 0; // seconds since the epoch
    QString label;

    bool operator==(const TimeTick&) const = default;
};

struct TimeTicks {
    QString step; // "15 s", "30 min", "6 h", "1 d", "3 mo", "1 y"
    std::vector<TimeTick> ticks;

    bool operator==(const TimeTicks&) const = default;
};

// Ticks never come closer than this, however short their labels.
inline constexpr double shortestTickSpacing = 60;
// Room between the widest label and the next.
inline constexpr double tickLabelGap = 18;

// The width the ticks are drawn over, and the pixels beside it that a label centred on a
// tick near an end may reach into; a tick whose label would reach further is left out.
struct TickSpace {
    double pixels = 0;
    double left = 0;
    double right = 0;

    bool operator==(const TickSpace&) const = default;
};

// The ticks of the range [t0, t1] in a time zone, with today's date in it; widthOf gives
// the pixels a label takes. (A time zone, not the C library's local time, which looks at
// the zone's file again for every conversion.)
TimeTicks timeTicks(double t0, double t1, const TickSpace& space, const QDate& today,
                    const QTimeZone& zone, const std::function<double(const QString&)>& widthOf);
