#pragma once

#include "remote/Backlog.h"

#include <QByteArray>
#include <QString>

// calvenor/<station>/alarm: one alarm event as stored, as compact UTF-8 JSON,
// {"station":"lab-1","id":17,"time":"2026-12-22T13:45:10.437+01:00",
//  "since":"2026-12-22T13:45:00.437+01:00","channel":3,"event":"leaving","limit":"high",
//  "limit_value":40,"value":41.2}
// id counts the station's events up and is never reused in its record file, so a consumer
// can tell an event sent again; time is when it counted, since when the reading left its
// band (event "leaving") or came back ("returning") and stayed; channel counts 1 to 8.
QByteArray alarmPayload(const QString& station, const BacklogAlarm& alarm);
