#pragma once

#include "alarms/AlarmEvent.h"
#include "settings/ChannelsSettings.h"

#include <QString>

// How the station words an alarm event, wherever it tells one.

// "Sensor3", or the name [channels] gives it: the channel as its panel is captioned.
QString channelCaption(int chan);
// The names [channels] gives the channels, for channelCaption(); none: Sensor1 to Sensor8.
void nameAlarmChannels(const ChannelNames& names);
// "Sensor3 is above its high limit 40: 41.2", "Sensor3 is back below its high limit 40:
// 39.8", "Sensor1 is below its low limit 7: 6.5".
QString eventSentence(const AlarmEvent& event);
// The line the station reports: "Alarm: " or "Alarm over: " and the sentence.
QString eventLine(const AlarmEvent& event);
// A reading as the alarms show it: the shortest text that reads back as the same number.
QString readingText(double value);
// The local time of a moment in ms since the epoch, "2026-03-05 14:03:07.250".
QString eventTime(std::int64_t ms);
