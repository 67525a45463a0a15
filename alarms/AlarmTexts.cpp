#include "alarms/AlarmTexts.h"

#include <QDateTime>
#include <QLocale>

namespace {

ChannelNames& alarmChannelNames() {
    static ChannelNames names;
    return names;
}

} // namespace

void nameAlarmChannels(const ChannelNames& names) {
    alarmChannelNames() = names;
}

QString channelCaption(int chan) {
    return alarmChannelNames().caption(chan);
}

QString readingText(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString eventSentence(const AlarmEvent& event) {
    const bool low = event.limit == AlarmLimit::Low;
    QString where;
    if (event.kind == AlarmKind::Leaving)
        where = low ? QStringLiteral("is below its low limit")
                    : QStringLiteral("is above its high limit");
    else
        where = low ? QStringLiteral("is back above its low limit")
                    : QStringLiteral("is back below its high limit");
    return QStringLiteral("%1 %2 %3: %4")
        .arg(channelCaption(event.channel), where)
        .arg(event.limitValue)
        .arg(readingText(event.value));
}

QString eventLine(const AlarmEvent& event) {
    return (event.kind == AlarmKind::Leaving ? QStringLiteral("Alarm: ")
                                             : QStringLiteral("Alarm over: ")) +
           eventSentence(event);
}

QString eventTime(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}
