#pragma once

#include "records/Sqlite.h"

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

// The backlog cannot be read or written; the message names the file and the reason.
class BacklogFailure : public std::runtime_error {
public:
    explicit BacklogFailure(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

// A record of table log as it is to be published, read by its rowid.
struct BacklogRecord {
    std::int64_t rowid = 0;
    sqlite::Value srNo;
    sqlite::Value timeAndDate;
    std::array<sqlite::Value, 8> temps;
};

// Which records of the record file are still to be published, kept in the file itself
// as a cursor, so that nothing waits in memory and nothing is forgotten when the station
// is killed: table remote_backlog holds ranges of log rowids, one per time the box was
// ticked, each from its first record not yet acknowledged by the broker to its last
// (open, NULL, while the box is ticked: every record appended joins it). Acknowledging
// moves the ranges' starts on and drops the ranges left empty.
//
// When every record of log is deleted, SQLite numbers the next one 1 again, so the
// backlog must be reset in the transaction that empties log: resetStatement does that,
// and moves the era on, so that acknowledgements of records sent before the delete can
// never move the new cursor.
//
// Used on one thread, through a connection of its own to the record file.
class Backlog {
public:
    // To run in the transaction that deletes every record of log, when table
    // remote_backlog exists: drops the ranges of deleted records, starts the open range
    // again at rowid 1, and moves the era on.
    static constexpr const char* resetStatement =
        "DELETE FROM remote_backlog WHERE last IS NOT NULL; "
        "UPDATE remote_backlog SET first = 1, era = era + 1;";
    static constexpr const char* tableName = "remote_backlog";

    // Another program may hold the file locked this long before an operation fails.
    explicit Backlog(QString storePath, int busyTimeoutMs = 2000);
    ~Backlog();
    Backlog(const Backlog&) = delete;
    Backlog& operator=(const Backlog&) = delete;

    const QString& path() const { return path_; }

    // Opens the record file (never creating it) and the table (creating it) on first use;
    // each call below opens it when needed. Throws BacklogFailure.
    void open();
    // Closes the connection; the next call opens it again.
    void close();

    // The box is ticked: records appended from now on are to be published.
    void openRange();
    // The box is unticked, or the station that ticked it has ended: the records appended
    // until now are still to be published, the later ones not.
    void closeRange();
    // Closes the range a station left open when it was killed; does nothing when the file
    // or the table is missing. Throws BacklogFailure.
    static void closeLeftOpen(const QString& storePath, int busyTimeoutMs);

    struct Batch {
        std::int64_t era = 0;
        std::vector<BacklogRecord> records;
    };
    // Up to limit records to publish, in order, from the first after rowid `after`;
    // read with the era of the ranges in one snapshot of the file.
    Batch read(std::int64_t after, int limit);
    // Every record to publish up to rowid `through` was acknowledged. Does nothing when
    // the era has moved on since (every record was deleted meanwhile).
    void acknowledge(std::int64_t era, std::int64_t through);
    // The last rowid to publish at this moment, 0 when there is none; without the open
    // range, the last of those logged before publishing was last turned on.
    std::int64_t lastToPublish(bool withOpenRange = true);
    // How many records are still to be published (for tests and messages).
    std::int64_t pending();

private:
    struct Statements;
    [[noreturn]] void fail(const QString& what, const sqlite::Error& error);
    void write(const char* what, const std::function<void()>& change);

    QString path_;
    int busyTimeoutMs_ = 0;
    std::unique_ptr<sqlite::Connection> db_;
    std::unique_ptr<Statements> statements_;
};
