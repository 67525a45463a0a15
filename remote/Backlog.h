#pragma once

#include "store/Sqlite.h"
#include "store/UnsentRecords.h"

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

// A place in the backlog: a record of one range.
struct BacklogPosition {
    std::int64_t range = 0;
    std::int64_t rowid = 0;
    friend bool operator==(const BacklogPosition&, const BacklogPosition&) = default;
};

// A record of table log as it is to be published, read by its rowid.
struct BacklogRecord {
    BacklogPosition position;
    sqlite::Value srNo;
    sqlite::Value timeAndDate;
    std::array<sqlite::Value, 8> temps;
    // Its time to the millisecond (LogStore), or NULL for a record from before that was
    // kept. For such a record: how many records right before it, also without TimeMs, hold
    // the same TimeAndDate (at most 999).
    sqlite::Value timeMs;
    int sameSecondBefore = 0;
};

// An alarm event of table alarm_events (store/AlarmTables.h) as it is to be published.
struct BacklogAlarm {
    std::int64_t id = 0;
    std::int64_t atMs = 0;
    std::int64_t sinceMs = 0;
    std::int64_t channel = 0; // 1 to 8
    QString kind;             // leaving, returning
    QString limitName;        // low, high
    std::int64_t limitValue = 0;
    double value = 0;
};

// Which records of the record file are still to be published, kept in the file itself
// as a cursor, so that nothing waits in memory and nothing is forgotten when the station
// is killed: table remote_backlog holds ranges of log rowids, one per time the box was
// ticked, each from its first record not yet acknowledged by the broker to its last
// (open, NULL, while the box is ticked: every record appended joins it). Acknowledging
// moves a range's start on and drops the ranges before it.
//
// The table follows log (LogStore::followsLog): delete all empties it with the records.
// SQLite numbers the first record after an empty log 1 again; the ranges are numbered
// without ever reusing a number (AUTOINCREMENT), and an acknowledgement names its range,
// so that one for a record sent before the delete never moves a range made after it.
//
// Used on one thread, through a connection of its own to the record file: the file that
// holds the records now (RecordFile::current), opened again when the store has moved them.
class Backlog {
public:
    static constexpr const char* tableName = unsent::table;

    // Another program may hold the file locked this long before an operation fails.
    explicit Backlog(QString storePath, int busyTimeoutMs = 2000);
    ~Backlog();
    Backlog(const Backlog&) = delete;
    Backlog& operator=(const Backlog&) = delete;

    // Each call below opens the record file (never creating it) and the table (creating
    // it) when needed. Throws BacklogFailure.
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

    // Up to limit records to publish, in order, from the first after `after`.
    std::vector<BacklogRecord> read(const BacklogPosition& after, int limit);
    // Every record to publish up to `through` was acknowledged. Does nothing when its
    // range is gone (every record was deleted meanwhile).
    void acknowledge(const BacklogPosition& through);
    // The last record to publish at this moment, or none (range 0); without the open
    // range, the last of those logged before publishing was last turned on.
    BacklogPosition lastToPublish(bool withOpenRange = true);
    // How many records are still to be published (for tests and messages).
    std::int64_t pending();

    // Alarm events stored for the broker and not yet acknowledged, in order, from the first
    // after id `after`; none in a file that keeps no alarm events.
    std::vector<BacklogAlarm> readAlarms(std::int64_t after, int limit);
    // The broker acknowledged these alarm events.
    void acknowledgeAlarms(const std::vector<std::int64_t>& ids);
    // How many alarm events wait for the broker (for tests).
    std::int64_t pendingAlarms();

    // Whether `a` comes before `b` in the order of publishing.
    static bool before(const BacklogPosition& a, const BacklogPosition& b);

private:
    struct Statements;
    [[noreturn]] void fail(const QString& what, const sqlite::Error& error);
    void write(const char* what, const std::function<void()>& change);

    int sameSecondBefore(std::int64_t rowid, const sqlite::Value& timeAndDate);

    QString path_;
    int busyTimeoutMs_ = 0;
    QString opened_;                // the file the connection has open
    std::uint64_t movesAtOpen_ = 0; // RecordFile::moves() when it was opened
    std::unique_ptr<sqlite::Connection> db_;
    std::unique_ptr<Statements> statements_;
    struct AlarmStatements;
    // Prepared once the file keeps alarm events.
    AlarmStatements* alarmStatements();
    std::unique_ptr<AlarmStatements> alarmStatements_;
};
