#pragma once

#include "records/Sqlite.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

// A failure of the record log, with the message the operator is shown: it names the
// file and the reason.
class StoreFailure : public std::runtime_error {
public:
    explicit StoreFailure(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

// One record as logging appends it.
struct LogRecord {
    QString srNo;          // decimal digits of the serial number
    QDateTime timeAndDate; // local time at the moment of writing
    std::array<double, 8> temps{};
};

// One record as it reads back, field by field in the order Sr No, TimeAndDate,
// Temp1 to Temp8.
struct StoredRecord {
    static constexpr int fieldCount = 10;
    std::array<sqlite::Value, fieldCount> fields;
};

class LogRecordset;

// The record file "brel.mdb": an SQLite database whose table log holds one record per
// logged frame. Opening it checks that it can serve before anything is written:
// a missing file, or an SQLite file without table log, is created; anything else is
// refused and left as it is.
//
// Every append is its own durable transaction. The file also keeps a tally of its
// records (a one-row table that triggers keep up to date, whoever changes log), so the
// record set learns how many records there are without reading them.
class LogStore : public std::enable_shared_from_this<LogStore> {
public:
    // Another program may hold the file locked for up to this long before an operation
    // fails. Once an append has failed, the next ones do not wait at all until one goes
    // through: frames can come back to back at line speed, and any wait per frame would
    // let the received characters pile up until the window and the heater commands
    // stalled for seconds at a time.
    static constexpr int busyTimeoutMs = 5000;
    static constexpr int failingBusyTimeoutMs = 0;

    // Throws StoreFailure naming the file and why it cannot serve.
    static std::shared_ptr<LogStore> open(const QString& path);

    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;
    ~LogStore();

    const QString& path() const { return path_; }

    // A record set over the records stored at this moment, in the order of their rowids.
    std::shared_ptr<LogRecordset> openRecordset();
    // Empties table log; throws StoreFailure, and then nothing was deleted.
    void deleteAll();

    // Counts and reads the records in the file itself, for checks and tools.
    std::int64_t count();
    std::vector<StoredRecord> readAll();

    // The open connection, for tools and tests that need the file directly (for
    // instance to cap its size).
    sqlite::Connection& connection() { return db_; }
    int busyTimeout() const { return busyTimeout_; }

private:
    friend class LogRecordset;
    struct Statements;

    LogStore(const QString& path, sqlite::Connection::Mode mode);
    void checkLogTable();
    void prepareTables();
    [[noreturn]] void fail(const QString& what, const sqlite::Error& error) const;
    void setBusyTimeout(int milliseconds);
    void resetRemoteBacklog();

    QString path_;
    sqlite::Connection db_;
    int busyTimeout_ = 0;
    std::unique_ptr<Statements> statements_;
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
