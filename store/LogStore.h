#pragma once

#include "store/Sqlite.h"
#include "store/StoreFile.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

class FolderWatch;
class QTimer;
class StationLock;
class WriteBack;

// A failure of the record log, with the message the operator is shown: it names the
// file and the reason.
class StoreFailure : public std::runtime_error {
public:
    explicit StoreFailure(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

// The record file could not be opened because another program keeps it locked (a backup,
// say): opening it again may succeed once the lock is gone.
class StoreLocked : public StoreFailure {
public:
    using StoreFailure::StoreFailure;
};

// One record as logging appends it.
struct LogRecord {
    QString srNo;          // decimal digits of the serial number
    QDateTime timeAndDate; // local time at the moment of writing, to the millisecond
    std::array<double, 8> temps{};
};

// One record as it reads back, field by field in the order Sr No, TimeAndDate,
// Temp1 to Temp8.
struct StoredRecord {
    static constexpr int fieldCount = 10;
    std::array<sqlite::Value, fieldCount> fields;
};

class LogRecordset;

// Rows kept beside log that follow it record by record (the trend summary, the lamp and
// heater history). A companion writes them inside each record's own transaction, so the
// file never holds the one without the other and logging gains no commit; its tables
// follow log (followsLog), so delete all empties them with it.
class LogCompanion {
public:
    virtual ~LogCompanion() = default;
    // Inside the record's transaction, after its row went in, on the store's connection
    // of the moment. Throwing sqlite::Error rolls the record back. A write retried after
    // the disk was full calls it again for the same record.
    virtual void recordAppending(sqlite::Connection& db, std::int64_t rowid,
                                 const LogRecord& record) = 0;
    // The record's transaction ended: committed, or rolled back.
    virtual void recordAppended(bool stored) = 0;
};

// The record file "brel.mdb": an SQLite database whose table log holds one record per
// logged frame. Opening it checks that it can serve before anything is written:
// a missing file, or an SQLite file without table log, is created; anything else is
// refused and left as it is.
//
// Beside the ten fields, each record keeps its time to the millisecond in TimeMs
// (milliseconds since 1970-01-01 00:00 UTC), for those who take the records elsewhere:
// always later than the record before it, in this run and the runs before, even when the
// clock was set back or every record was deleted meanwhile, so that no two records of a
// station share a time. TimeAndDate keeps the local time in whole seconds, as the grid
// shows it. Records from before TimeMs was kept hold NULL there.
//
// Every append is its own durable transaction. The file also keeps a tally of its
// records (a one-row table that triggers keep up to date, whoever changes log; see
// LogTally.h), so the record set learns how many records there are without reading them.
//
// The write-ahead log is checkpointed often and kept short, so that logging needs next to
// no room on the disk beyond the records themselves; an append that finds the disk full
// checkpoints and tries once more before it fails.
//
// The store keeps track of its file: before each append and before delete all it checks
// that the path still leads to the file it has open. While an event loop runs, the file's
// folder is watched instead, and the file is looked at only when something there was
// created, removed or renamed (the watch is asked before each append, so that a change is
// noticed at once); every second where the folder cannot be watched. When the file has been removed
// or replaced, it removes its own log files from beside the path (so that they never meet another
// file), writes the records back to the path if it is free or else beside it (WriteBack), goes on
// logging there, and tells the operator through StoreNotices. Other connections find the records
// with RecordFile::current().
class LogStore : public std::enable_shared_from_this<LogStore> {
public:
    // Another program may hold the file locked for up to this long before an operation
    // fails. Once an append has failed, the next ones do not wait at all until one goes
    // through: frames can come back to back at line speed, and any wait per frame would
    // let the received characters pile up until the window and the heater commands
    // stalled for seconds at a time.
    static constexpr int busyTimeoutMs = 5000;
    static constexpr int failingBusyTimeoutMs = 0;
    // Opening waits only this long for a lock before it fails with StoreLocked, so that
    // start-up can say at once that it waits for the file.
    static constexpr int openBusyTimeoutMs = 250;
    // The write-ahead log is checkpointed once it holds this many pages (one to three a
    // record), and cut back to logSizeLimit whenever it has grown past it. A checkpoint
    // syncs the log, writes its pages into the file, syncs the file, and the next commit
    // syncs the log's new start: three syncs beside the one each record needs. 180 pages
    // (about 740 KiB of log) make that rare enough for the records to cost close to one
    // sync each, and keep the log below logSizeLimit; an append that finds the disk full
    // checkpoints and writes again from the log's start, into room it already has.
    static constexpr int checkpointPages = 180;
    // Where the file system has less room than this when the file is opened, the log is
    // checkpointed at tightCheckpointPages instead: a log still growing towards its full
    // length would take the last room that the file needs for the checkpoint that lets
    // the log start again from its beginning.
    static constexpr std::uint64_t tightRoomBytes = 64 * 1024 * 1024;
    static constexpr int tightCheckpointPages = 64;
    // While the store logs, the tally counts the records up to one appended at most this
    // many appends before; the later ones are counted by whoever asks (LogTally.h).
    static constexpr int tallyFoldRecords = 1024;
    static constexpr int logSizeLimit = 1024 * 1024;

    // Throws StoreLocked when another program holds the file locked, and StoreFailure,
    // naming the file and why, when it cannot serve. lockWait: how long an operation
    // waits for another program's lock (shorter in tests).
    static std::shared_ptr<LogStore>
    open(const QString& path,
         std::chrono::milliseconds lockWait = std::chrono::milliseconds(busyTimeoutMs));

    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;
    // Records that still wait to be written back are written back first.
    ~LogStore();

    // The file in use: the path opened, unless the records had to be kept elsewhere.
    const QString& path() const { return path_; }

    // The station logs into this store: its file is marked as the station's log
    // (StationLock) from now on, and so is the file it moves to. Call it before the records
    // are first counted. Throws StoreLocked while calvenor-log imports into the file.
    void markAsStationLog();

    // A record set over the records stored at this moment, in the order of their rowids.
    std::shared_ptr<LogRecordset> openRecordset();
    // Empties table log, and with it every table that follows it (followsLog), in one
    // transaction; throws StoreFailure, and then nothing was deleted.
    void deleteAll();

    // Another part of the station keeps `table` in the record file, with rows that follow
    // from the records (a summary, transitions, how far a sender has got). Call it once on
    // that part's own connection: delete all then empties the table together with log, so
    // the file never holds one without the other.
    static void followsLog(sqlite::Connection& db, const QString& table);

    // After an append that went through when the ones before it had failed: when logging
    // resumed and how many frames were not stored meanwhile. Empty otherwise. Taking it
    // empties it.
    QString takeResumedNews();

    // Checks that the path still leads to the file in use, and goes on writing the records
    // back when it does not. Runs by itself before each append and on a timer; never
    // throws, what goes wrong is told through StoreNotices.
    void followFile();
    // The records are being written back, or wait to be.
    bool displaced() const { return displaced_; }

    // The time of the last record appended, or of the file's latest record before that:
    // milliseconds since 1970-01-01 00:00 UTC. Each record appended gets a later one.
    std::int64_t lastTimeMs() const { return lastTimeMs_; }

    // Counts and reads the records in the file itself, for checks and tools.
    std::int64_t count();
    std::vector<StoredRecord> readAll();

    // The open connection, for tools and tests that need the file directly (for
    // instance to cap its size).
    sqlite::Connection& connection() { return *db_; }
    int busyTimeout() const { return busyTimeout_; }

    // Companions are called in the order added; each removes itself before it goes.
    void addCompanion(LogCompanion* companion);
    void removeCompanion(LogCompanion* companion);

private:
    friend class LogRecordset;
    struct Statements;

    LogStore(const QString& openedPath, const QString& path, sqlite::Connection::Mode mode);
    void checkLogTable();
    static void configure(sqlite::Connection& db, const QString& path);
    static int checkpointPagesFor(const QString& path);
    void prepareTables();
    [[noreturn]] void fail(const QString& what, const sqlite::Error& error) const;
    void setBusyTimeout(int milliseconds);
    std::int64_t append(const LogRecord& record);
    // Runs a write; when the disk is full, checkpoints the log and runs it once more.
    template <class Write> void writeMakingRoom(Write&& write);
    void checkpoint();
    std::int64_t tally();
    QStringList followers();
    std::int64_t latestTimeMs();

    bool fileHasMoved() const;
    // Whether the file may have moved since it was last looked at: always, unless its
    // folder is watched and nothing was created, removed or renamed there since.
    bool mayHaveMoved();
    void beginWriteBack();
    // Copies up to `pages` more (all, when negative) and, once the copy is complete,
    // puts it in place and logs there. Throws.
    void continueWriteBack(int pages);
    // Writes back at once whatever waits to be; throws StoreFailure when it cannot.
    void finishWriteBack();
    void switchTo(const QString& file);
    void tellTrouble(const QString& reason);
    void startWatching();
    // Looks again at the next change of the file's folder; by the clock where the folder
    // cannot be watched, and while a write-back goes on or waits to be tried again.
    void scheduleNextLook();

    QString openedPath_;
    QString path_;
    std::unique_ptr<sqlite::Connection> db_;
    int busyTimeout_ = 0;
    int lockWait_ = busyTimeoutMs;
    std::unique_ptr<Statements> statements_;
    // The file and its log files as they were when opened.
    StoreFileSet files_;

    bool hasTimeMs_ = false;      // table log has its field TimeMs
    std::int64_t lastTimeMs_ = 0; // the time of the latest record, see lastTimeMs()

    // The rowid of the record up to which the tally counts, while the store logs; -1
    // before its first append and after delete all, when the tally counts every record.
    std::int64_t foldedAt_ = -1;
    int appendsSinceFold_ = 0;

    std::int64_t unstored_ = 0; // appends failed since the last one that went through
    QString resumedNews_;

    bool displaced_ = false;
    bool fileGone_ = false; // the file itself went, not only its log or index
    bool troubleTold_ = false;
    QDateTime retryAt_;
    std::unique_ptr<WriteBack> writeBack_;
    std::unique_ptr<QTimer> watch_;
    std::unique_ptr<FolderWatch> folderWatch_;
    QString watchedFor_; // the path whose folder the watch holds
    std::vector<LogCompanion*> companions_;
    std::unique_ptr<StationLock> stationLock_;
};

// The records that were in the store when the set was opened and those appended through
// it since, read a block at a time by rowid range. Appended records stop joining the set
// once another program has added or removed records at the end of the table.
class LogRecordset {
public:
    static constexpr int blockSize = 64;

    std::int64_t recordCount() const { return count_; }
    // Records blockSize * block onwards, at most blockSize of them. Throws StoreFailure.
    std::vector<StoredRecord> readBlock(std::int64_t block);
    // Adds one record to table log; once this returns the record is on disk. Throws
    // StoreFailure, and then nothing was added.
    void append(const LogRecord& record);

    const QString& path() const { return store_->path(); }

private:
    friend class LogStore;
    explicit LogRecordset(std::shared_ptr<LogStore> store);
    // The record just appended joins the set when it follows the set's last one.
    void follow(std::int64_t rowid);

    std::shared_ptr<LogStore> store_;
    std::int64_t count_ = 0;
    std::int64_t firstRowid_ = 0;
    std::int64_t lastRowid_ = 0;
    bool following_ = true;
    // When rowids have gaps (records removed by other programs): the rowid at which each
    // block starts. Empty when they run without gaps from firstRowid_.
    std::vector<std::int64_t> blockStarts_;
};
