#pragma once

// The tally of table log: a one-row table log_tally that its triggers keep up to date,
// whoever changes log, so that the records are counted without being read.
//
// It holds the number of records with rowids up to `through`; the records above it are
// counted when asked for, by their rowids. Closed, a file's tally counts every record
// (through is the largest rowid there can be). A station logging into the file moves
// through up to its latest record now and then, so that its appends leave the tally's page
// alone and a reader counts only the few records appended since. A file whose station was
// cut off keeps a through below its last records, and its tally still counts right.
namespace logtally {

constexpr const char* create = "CREATE TABLE log_tally (records INTEGER NOT NULL, through "
                               "INTEGER NOT NULL DEFAULT 9223372036854775807)";
// The tally's form before it had `through`: still counted right, taken over as it is.
constexpr const char* createUncounted = "CREATE TABLE log_tally (records INTEGER NOT NULL)";
constexpr const char* addThrough =
    "ALTER TABLE log_tally ADD COLUMN through INTEGER NOT NULL DEFAULT 9223372036854775807";

constexpr const char* createInsertTrigger = "CREATE TRIGGER log_tally_insert AFTER INSERT ON log "
                                            "WHEN new.rowid <= (SELECT through FROM log_tally) "
                                            "BEGIN UPDATE log_tally SET records = records + 1; END";
constexpr const char* createDeleteTrigger = "CREATE TRIGGER log_tally_delete AFTER DELETE ON log "
                                            "WHEN old.rowid <= (SELECT through FROM log_tally) "
                                            "BEGIN UPDATE log_tally SET records = records - 1; END";
constexpr const char* createUncountedInsertTrigger =
    "CREATE TRIGGER log_tally_insert AFTER INSERT ON log "
    "BEGIN UPDATE log_tally SET records = records + 1; END";
constexpr const char* createUncountedDeleteTrigger =
    "CREATE TRIGGER log_tally_delete AFTER DELETE ON log "
    "BEGIN UPDATE log_tally SET records = records - 1; END";

// The number of records, one row per row of the tally.
constexpr const char* count =
    "SELECT records + (SELECT count(*) FROM log WHERE rowid > log_tally.through) FROM log_tally";
// The same from a tally of the form before.
constexpr const char* countUncounted = "SELECT records FROM log_tally";

// Counts the records above through into the tally and moves it up to the last record.
constexpr const char* foldToLast =
    "UPDATE log_tally SET records = records + (SELECT count(*) FROM log WHERE rowid > through), "
    "through = coalesce((SELECT max(rowid) FROM log), 0)";
// Counts them in and leaves the tally counting every record again.
constexpr const char* foldAll =
    "UPDATE log_tally SET records = records + (SELECT count(*) FROM log WHERE rowid > through), "
    "through = 9223372036854775807";

} // namespace logtally
