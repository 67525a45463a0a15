#pragma once

#include "model/StationModel.h"
#include "remote/Backlog.h"
#include "remote/RemoteSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The messages the station publishes, as compact UTF-8 JSON.

// calvenor/<station>/record: one record as stored,
// {"station":"lab-1","sr_no":12,"time":"2026-12-22T13:45:10.437+01:00","temps":[23.5,...]}.
// The time is the record's TimeMs, later than that of every record before it, so no two
// records of a station share one. A serial number that is not all digits is given as
// text; a field that holds no number, and a time not in the stored form, as null.
QByteArray recordPayload(const QString& station, const BacklogRecord& record);

// calvenor/<station>/state: what the window shows at `time`: the port and, per channel,
// the value as received and its number, the limits and set point, the lamp and heater;
// the channel's name when it has one ("name"), and the unit when one is given ("unit").
QByteArray statePayload(const QString& station, const StationSnapshot& snapshot,
                        const QDateTime& time, const ChannelNames& names = {});

// Home Assistant's MQTT discovery: channel chan (0 to 7) as a sensor of the station's
// device, its reading taken from the state topic and its availability from the status
// topic. Published retained to homeassistant/sensor/<station>_temp<n>/config.
QByteArray discoveryTopic(const RemoteSettings& settings, int chan);
QByteArray discoveryPayload(const RemoteSettings& settings, int chan);

// The times in the payloads: ISO 8601 with milliseconds and the UTC offset.
QString payloadTime(const QDateTime& time);
