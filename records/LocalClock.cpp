#include "records/LocalClock.h"

#include <ctime>

LocalClock::LocalClock(Source source)
    : source_(std::move(source)) {}

QDateTime LocalClock::operator()() {
    const qint64 ms = source_();
    if (!looked_ || ms - zoneLookedAt_ >= zoneLookIntervalMs || ms < zoneLookedAt_) {
        tzset();
        looked_ = true;
        zoneLookedAt_ = ms;
    }
    // localtime_r, unlike localtime and mktime, converts without looking at the zone file.
    const std::time_t seconds = std::time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm parts{};
    if (localtime_r(&seconds, &parts) == nullptr)
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, int(parts.tm_gmtoff));
}
