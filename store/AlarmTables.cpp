/*
 * Sets up the alarm tables in a record file and tells whether a file already has the events table;
 * create() can be repeated, as it leaves existing tables alone.
 */
#include "store/AlarmTables.h"

#include "store/LogStore.h"

namespace alarmtables {

void create(sqlite::Connection& db) {
    db.execute("CREATE TABLE IF NOT EXISTS alarm_events (id INTEGER PRIMARY KEY AUTOINCREMENT, "
               "at_ms INTEGER NOT NULL, since_ms INTEGER NOT NULL, channel INTEGER NOT NULL, "
               "kind TEXT NOT NULL, limit_name TEXT NOT NULL, limit_value INTEGER NOT NULL, "
               "value REAL NOT NULL, unsent INTEGER NOT NULL DEFAULT 0)");
    // A partial index: it holds only the waiting rows, so finding them stays quick however many
    // sent events pile up.
    db.execute("CREATE INDEX IF NOT EXISTS alarm_events_unsent ON alarm_events (id) "
               "WHERE unsent = 1");
    db.execute("CREATE TABLE IF NOT EXISTS alarm_state (channel INTEGER PRIMARY KEY, "
               "limit_name TEXT NOT NULL, limit_value INTEGER NOT NULL, "
               "since_ms INTEGER NOT NULL, value REAL NOT NULL)");
    LogStore::followsLog(db, QString::fromLatin1(events));
}

bool kept(sqlite::Connection& db) {
    // The table name is spelled out here and in create(), and has to stay equal to events.
    sqlite::Statement table =
        db.prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'alarm_events'");
    return table.step();
}

} // namespace alarmtables
