#pragma once

#include <QDateTime>
#include <functional>

// The wall-clock time now, fixed to its offset from UTC.
//
// Every local conversion Qt makes asks the C library to look at the system's time zone
// file again, a file-system call each time, and a record needs several. This clock reads
// the zone once and then converts from memory; it looks at the zone again at most once a
// minute, so a time zone the administrator changes is followed within a minute. Changes
// to and from daylight saving time are in the zone itself and followed at once.
class LocalClock {
public:
    using Source = std::function<qint64()>; // milliseconds since the epoch

    explicit LocalClock(Source source = &QDateTime::currentMSecsSinceEpoch);

    QDateTime operator()();

    static constexpr qint64 zoneLookIntervalMs = 60'000;

private:
    Source source_;
    bool looked_ = false;
    qint64 zoneLookedAt_ = 0;
};
