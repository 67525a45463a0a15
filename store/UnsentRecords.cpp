/*
 * Checks for the backlog table and closes its ranges at the log's end.
 */
#include "store/UnsentRecords.h"

namespace unsent {

bool kept(sqlite::Connection& db) {
    sqlite::Statement table =
        db.prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'remote_backlog'");
    return table.step();
}

void endRangesAtLastRecord(sqlite::Connection& db) {
    if (!kept(db))
        return;
    db.execute("UPDATE remote_backlog SET last = (SELECT coalesce(max(rowid), 0) FROM log) "
               "WHERE last IS NULL OR last > (SELECT coalesce(max(rowid), 0) FROM log)");
    // With max(rowid) 10, a range starting at 11 now ends at 10, so it goes.
    db.execute("DELETE FROM remote_backlog WHERE last < first");
}

} // namespace unsent
