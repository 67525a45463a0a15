#include "recordfile/LocalTime.h"

#include <QDateTime>
#include <algorithm>

namespace {

QDateTime utcMoment(std::int64_t utc) {
    return QDateTime::fromSecsSinceEpoch(utc, Qt::UTC);
}

constexpr std::int64_t day = 86400;

} // namespace

LocalTime::LocalTime(QTimeZone zone)
    : zone_(std::move(zone)) {}

int LocalTime::offsetAt(std::int64_t utc) const {
    return zone_.offsetFromUtc(utcMoment(utc));
}

std::vector<std::int64_t> LocalTime::instantsAt(std::int64_t wallSeconds) const {
    // Clocks change at most once within a day or so: the offsets a day either side are
    // the only ones this wall-clock time can have been shown with.
    const int before = offsetAt(wallSeconds - day);
    const int after = offsetAt(wallSeconds + day);
    std::vector<std::int64_t> instants;
    for (const int offset : {before, after}) {
        const std::int64_t instant = wallSeconds - offset;
        if (offsetAt(instant) == offset &&
            std::find(instants.begin(), instants.end(), instant) == instants.end())
            instants.push_back(instant);
    }
    std::sort(instants.begin(), instants.end());
    return instants;
}

std::int64_t LocalTime::forwardJumpAround(std::int64_t wallSeconds) const {
    const int before = offsetAt(wallSeconds - day);
    const int after = offsetAt(wallSeconds + day);
    const std::int64_t searchFrom = wallSeconds - std::max(before, after) - 1;
    const QTimeZone::OffsetData jump = zone_.nextTransition(utcMoment(searchFrom));
    return jump.atUtc.isValid() ? jump.atUtc.toSecsSinceEpoch() : wallSeconds - before;
}

std::int64_t LocalTime::firstInstantShowing(std::int64_t wallSeconds) const {
    const std::vector<std::int64_t> instants = instantsAt(wallSeconds);
    return instants.empty() ? forwardJumpAround(wallSeconds) : instants.front();
}

std::int64_t LocalTime::lastInstantShowing(std::int64_t wallSeconds) const {
    const std::vector<std::int64_t> instants = instantsAt(wallSeconds);
    return instants.empty() ? forwardJumpAround(wallSeconds) : instants.back();
}
