/*
 * Turns a date or time typed on the command line into a UTC instant. The text is matched and
 * checked as a calendar time, moved to the end of the unit it names when the edge is End, and only
 * then converted, through its own offset or through the local zone.
 */
#include "recordfile/TimeRange.h"

#include <QRegularExpression>

std::optional<std::int64_t> TimeArgument::parse(const QString& text, Edge edge,
                                                const LocalTime& local) {
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d\d)-(\d\d)(?:[T ](\d\d):(\d\d)(?::(\d\d))?)?(Z|[+-]\d\d(?::?\d\d)?)?$)"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) { return match.captured(group).toInt(); };
    const bool hasTime = match.hasCaptured(4);
    const bool hasSeconds = match.hasCaptured(6);
    const QString offsetText = match.captured(7);
    if (!hasTime && !offsetText.isEmpty())
        return std::nullopt; // an offset belongs to a time of day
    WallTime wall{number(1),
                  number(2),
                  number(3),
                  hasTime ? number(4) : 0,
                  hasTime ? number(5) : 0,
                  hasSeconds ? number(6) : 0};
    if (!WallTime::valid(wall.year, wall.month, wall.day, wall.hour, wall.minute, wall.second))
        return std::nullopt;

    // The unit named is the smallest one given. For End, 10:30 becomes 10:31:00 and 2026-12-22
    // becomes midnight of the 23rd.
    const std::int64_t length = hasSeconds ? 1 : hasTime ? 60 : 86400;
    // The length is added on the wall clock, before any zone is applied, so a day of 23 or 25
    // hours still ends at the next midnight.
    const std::int64_t wallSeconds = wall.seconds() + (edge == Edge::End ? length : 0);

    if (offsetText.isEmpty())
        return edge == Edge::Start ? local.firstInstantShowing(wallSeconds)
                                   : local.lastInstantShowing(wallSeconds);
    if (offsetText == QLatin1String("Z"))
        return wallSeconds;
    // Without sign and colon, +01:30 and +0130 both read "0130", and +01 leaves no minutes.
    const QString digits = QString(offsetText.mid(1)).remove(u':');
    const int hours = digits.left(2).toInt();
    const int minutes = digits.size() > 2 ? digits.mid(2).toInt() : 0;
    if (hours > 18 || minutes > 59)
        return std::nullopt;
    const int offset = (hours * 3600 + minutes * 60) * (offsetText.startsWith(u'-') ? -1 : 1);
    // Zones east of UTC are ahead of it, so their offset is subtracted: 10:30+01:00 is 09:30 UTC.
    return wallSeconds - offset;
}

QString TimeArgument::forms() {
    return QStringLiteral("an ISO 8601 date or date and time such as 2026-12-22, "
                          "2026-12-22T10:30 or 2026-12-22T10:30:15+01:00");
}
