#include "graph/TimeTicks.h"

#include <QDateTime>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace {

constexpr double minute = 60;
constexpr double hour = 3600;
constexpr double day = 86400;

enum class Unit { Second, Day, Month, Year };

struct Step {
    Unit unit;
    int count;
    double seconds; // the shortest time between two of its ticks (a month: 28 days)
};

constexpr std::array<Step, 34> steps{{
    {Unit::Second, 1, 1},
    {Unit::Second, 2, 2},
    {Unit::Second, 5, 5},
    {Unit::Second, 10, 10},
    {Unit::Second, 15, 15},
    {Unit::Second, 30, 30},
    {Unit::Second, 60, minute},
    {Unit::Second, 120, 2 * minute},
    {Unit::Second, 300, 5 * minute},
    {Unit::Second, 600, 10 * minute},
    {Unit::Second, 900, 15 * minute},
    {Unit::Second, 1800, 30 * minute},
    {Unit::Second, 3600, hour},
    {Unit::Second, 7200, 2 * hour},
    {Unit::Second, 10800, 3 * hour},
    {Unit::Second, 21600, 6 * hour},
    {Unit::Second, 43200, 12 * hour},
    {Unit::Day, 1, day},
    {Unit::Day, 2, 2 * day},
    {Unit::Day, 7, 7 * day},
    {Unit::Day, 14, 14 * day},
    {Unit::Month, 1, 28 * day},
    {Unit::Month, 2, 59 * day},
    {Unit::Month, 3, 89 * day},
    {Unit::Month, 6, 181 * day},
    {Unit::Year, 1, 365 * day},
    {Unit::Year, 2, 730 * day},
    {Unit::Year, 5, 1826 * day},
    {Unit::Year, 10, 3652 * day},
    {Unit::Year, 20, 7305 * day},
    {Unit::Year, 50, 18262 * day},
    {Unit::Year, 100, 36524 * day},
    {Unit::Year, 200, 73048 * day},
    {Unit::Year, 500, 182621 * day},
}};

QString nameOf(const Step& step) {
    switch (step.unit) {
    case Unit::Second:
        if (step.count < minute)
            return QStringLiteral("%1 s").arg(step.count);
        if (step.count < hour)
            return QStringLiteral("%1 min").arg(step.count / int(minute));
        return QStringLiteral("%1 h").arg(step.count / int(hour));
    case Unit::Day:
        return QStringLiteral("%1 d").arg(step.count);
    case Unit::Month:
        return QStringLiteral("%1 mo").arg(step.count);
    case Unit::Year:
        break;
    }
    return QStringLiteral("%1 y").arg(step.count);
}

// Local time in a zone.
class Clock {
public:
    explicit Clock(const QTimeZone& zone)
        : zone_(zone) {}

    QDateTime at(double t) const {
        return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(t * 1000)), zone_);
    }
    // The wall-clock time on a date; none where the clock skips it (a change to summer time).
    std::optional<double> at(const QDate& date, const QTime& time) const {
        const QDateTime found(date, time, zone_);
        if (!found.isValid() || found.time() != time || found.date() != date)
            return std::nullopt;
        return double(found.toMSecsSinceEpoch()) / 1000;
    }
    QDateTime startOf(const QDate& date) const { return date.startOfDay(zone_); }

private:
    const QTimeZone& zone_;
};

// A tick's moment, and its local date and time (converting costs more than the rest).
struct Moment {
    double time;
    QDate date;
    QTime clock;
};

// The round moments of a step within [t0, t1], which begins at from and ends on the date
// last, at most most of them.
std::vector<Moment> roundMoments(const Step& step, double t0, double t1, const QDateTime& from,
                                 const QDate& last, const Clock& clock, std::size_t most) {
    std::vector<Moment> moments;
    const QDate first = from.date();
    const auto add = [&](double t, const QDate& date, const QTime& time) {
        if (t >= t0 && t <= t1 && moments.size() < most)
            moments.push_back({t, date, time});
    };
    const auto addDay = [&](const QDate& date) {
        const QDateTime start = clock.startOf(date);
        add(double(start.toMSecsSinceEpoch()) / 1000, start.date(), start.time());
    };
    switch (step.unit) {
    case Unit::Second:
        for (QDate date = first; date <= last && moments.size() < most; date = date.addDays(1)) {
            int s = 0;
            if (date == first) {
                const double into = from.time().msecsSinceStartOfDay() / 1000.0;
                s = int(std::ceil(into / step.count)) * step.count;
            }
            for (; s < int(day) && moments.size() < most; s += step.count) {
                const QTime time = QTime::fromMSecsSinceStartOfDay(s * 1000);
                const std::optional<double> t = clock.at(date, time);
                if (t && *t > t1)
                    break;
                if (t)
                    add(*t, date, time);
            }
        }
        break;
    case Unit::Day:
        for (QDate date = first; date <= last && moments.size() < most; date = date.addDays(1)) {
            const qint64 julian = date.toJulianDay();
            const bool round = step.count == 1 || (step.count == 2 && julian % 2 == 0) ||
                               (step.count >= 7 && date.dayOfWeek() == 1 &&
                                (step.count == 7 || (julian / 7) % 2 == 0));
            if (round)
                addDay(date);
        }
        break;
    case Unit::Month:
        for (QDate month(first.year(), first.month(), 1); month <= last && moments.size() < most;
             month = month.addMonths(1))
            if ((month.year() * 12 + month.month() - 1) % step.count == 0)
                addDay(month);
        break;
    case Unit::Year:
        for (int year = first.year(); year <= last.year() && moments.size() < most; ++year)
            if (year % step.count == 0)
                addDay(QDate(year, 1, 1));
        break;
    }
    return moments;
}

std::vector<TimeTick> labelled(const Step& step, const std::vector<Moment>& moments, bool notToday,
                               bool otherYear) {
    std::vector<TimeTick> ticks;
    ticks.reserve(moments.size());
    QDate previous;
    int yearSaid = 0;
    for (const Moment& moment : moments) {
        const QDate& date = moment.date;
        QString label;
        if (step.unit == Unit::Year) {
            label = QString::number(date.year());
        } else if (step.unit == Unit::Month) {
            label = date.toString(QStringLiteral("MMM"));
            if (ticks.empty() || date.month() == 1)
                label += QStringLiteral(" %1").arg(date.year());
        } else {
            const bool withDate =
                step.unit == Unit::Day || (notToday && (ticks.empty() || date != previous));
            const QTime& time = moment.clock;
            if (withDate) {
                label = date.toString(QStringLiteral("d MMM"));
                if (otherYear && yearSaid != date.year()) {
                    label += QStringLiteral(" %1").arg(date.year());
                    yearSaid = date.year();
                }
            }
            if (step.unit == Unit::Second && !(withDate && time == QTime(0, 0))) {
                if (!label.isEmpty())
                    label += u' ';
                label += time.toString(step.count < minute ? QStringLiteral("HH:mm:ss")
                                                           : QStringLiteral("HH:mm"));
            }
        }
        previous = date;
        ticks.push_back({moment.time, label});
    }
    return ticks;
}

} // namespace

TimeTicks timeTicks(double t0, double t1, const TickSpace& space, const QDate& today,
                    const QTimeZone& zone, const std::function<double(const QString&)>& widthOf) {
    if (!(t1 > t0) || !std::isfinite(t0) || !std::isfinite(t1) || !(space.pixels > 0))
        return {};
    const Clock clock(zone);
    const QDateTime from = clock.at(t0);
    const QDate first = from.date();
    const QDate last = clock.at(t1).date();
    const bool notToday = first != today || last != today;
    const bool otherYear = first.year() != today.year() || last.year() != today.year();
    const double perSecond = space.pixels / (t1 - t0);
    const auto most = std::size_t(space.pixels / shortestTickSpacing) + 4;
    for (const Step& step : steps) {
        const double spacing = step.seconds * perSecond;
        if (spacing < shortestTickSpacing && &step != &steps.back())
            continue;
        std::vector<Moment> moments = roundMoments(step, t0, t1, from, last, clock, most);
        std::vector<TimeTick> ticks = labelled(step, moments, notToday, otherYear);
        // A label cut off at an end is left out; the next tick then says the date.
        while (!ticks.empty()) {
            if ((ticks.front().time - t0) * perSecond + space.left <
                widthOf(ticks.front().label) / 2)
                moments.erase(moments.begin());
            else if ((t1 - ticks.back().time) * perSecond + space.right <
                     widthOf(ticks.back().label) / 2)
                moments.pop_back();
            else
                break;
            ticks = labelled(step, moments, notToday, otherYear);
        }
        double widest = 0;
        for (const TimeTick& tick : ticks)
            widest = std::max(widest, widthOf(tick.label));
        if (spacing < widest + tickLabelGap && &step != &steps.back())
            continue;
        return {nameOf(step), std::move(ticks)};
    }
    return {};
}
