#pragma once

#include "store/Sqlite.h"

// The alarm events as the record file keeps them, for the alarms that write them and for
// remote logging that publishes them:
//
//   alarm_events  one row per event, id counting up and never reused (also after delete
//                 all): at_ms when it counted and since_ms when the reading left its band
//                 (or came back) and stayed (milliseconds since 1970-01-01 00:00 UTC),
//                 channel 1 to 8 (Sensor1 to Sensor8), kind 'leaving' or 'returning',
//                 limit_name 'low' or 'high' and limit_value the limit it is judged by,
//                 value the reading; unsent 1 while it waits for the broker. It follows
//                 log: delete all empties it with the records.
//   alarm_state   per channel in alarm, what its alarm stands at: the last leaving event's
//                 limit, limit_value, since_ms and value. A station started again goes on
//                 from it, so that a restart neither invents nor loses an event. Delete
//                 all leaves it: an alarm going on is no record.
namespace alarmtables {

inline constexpr const char* events = "alarm_events";
inline constexpr const char* state = "alarm_state";

// Creates both where missing, on the connection given.
void create(sqlite::Connection& db);
// Whether the file has the events table (alarms were ever kept in it).
bool kept(sqlite::Connection& db);

} // namespace alarmtables
