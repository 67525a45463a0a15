#pragma once

#include "store/Sqlite.h"

#include <cstdint>

// The records that remote logging still has to publish, as the record file keeps them:
// table remote_backlog holds ranges of log rowids, from the first record not yet
// acknowledged by the broker to the last (NULL: open, every record appended joins it);
// remote/Backlog keeps it. Here for the tools that change table log beside it.
namespace unsent {

inline constexpr const char* table = "remote_backlog";
// Whether log.rowid is in a range, for a query on log that knows the table is there.
inline constexpr const char* condition =
    "EXISTS (SELECT 1 FROM remote_backlog b WHERE log.rowid >= b.first AND "
    "(b.last IS NULL OR log.rowid <= b.last))";

// Whether the file keeps the table: remote logging was ever turned on.
bool kept(sqlite::Connection& db);

// Ends every range at the last record now in log (an open one included), so that the
// records added after this join none of them and are never published as live ones.
// Call inside the transaction that adds them; does nothing without the table.
void endRangesAtLastRecord(sqlite::Connection& db);

} // namespace unsent
