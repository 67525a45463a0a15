#include "remote/Backlog.h"

#include "store/AlarmTables.h"
#include "store/LogStore.h"
#include "store/RecordFile.h"

#include <QDir>
#include <QFileInfo>
#include <limits>

namespace {

constexpr std::int64_t noEnd = std::numeric_limits<std::int64_t>::max();

constexpr const char* createTable = "CREATE TABLE IF NOT EXISTS remote_backlog ("
                                    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                    "first INTEGER NOT NULL, last INTEGER)";
// The last record of log, which an open range ends with.
#define LAST_LOGGED "coalesce((SELECT max(rowid) FROM log), 0)"
constexpr const char* closeOpenRange =
    "UPDATE remote_backlog SET last = " LAST_LOGGED " WHERE last IS NULL; "
    "DELETE FROM remote_backlog WHERE last IS NOT NULL AND last < first;";

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// A read of several statements from one snapshot of the file.
class ReadSnapshot {
public:
    ReadSnapshot(sqlite::Statement& begin, sqlite::Statement& commit)
        : commit_(commit) {
        begin.run();
    }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;
    ~ReadSnapshot() {
        try {
            commit_.run();
        } catch (const sqlite::Error&) {
            // A read has nothing to keep; the connection is left as it was.
        }
    }

private:
    sqlite::Statement& commit_;
};

} // namespace

struct Backlog::Statements {
    sqlite::Statement begin;
    sqlite::Statement commit;
    sqlite::Statement ranges;
    sqlite::Statement records;
    sqlite::Statement open;
    sqlite::Statement dropEarlier;
    sqlite::Statement moveStart;
    sqlite::Statement dropEmpty;
    sqlite::Statement lastToPublish;
    sqlite::Statement lastClosed;
    sqlite::Statement pending;
    sqlite::Statement before;

    // timeMs: the field TimeMs, or NULL in a file that has none.
    Statements(sqlite::Connection& db, const QByteArray& timeMs)
        : begin(db.prepare("BEGIN"))
        , commit(db.prepare("COMMIT"))
        , ranges(db.prepare("SELECT id, first, last FROM remote_backlog ORDER BY id"))
        , records(db.prepare(("SELECT rowid, \"Sr No\", TimeAndDate, Temp1, Temp2, Temp3, "
                              "Temp4, Temp5, Temp6, Temp7, Temp8, " +
                              timeMs +
                              " FROM log WHERE rowid BETWEEN ?1 AND ?2 ORDER BY rowid LIMIT ?3")
                                 .constData()))
        , open(db.prepare("INSERT INTO remote_backlog (first, last) SELECT " LAST_LOGGED
                          " + 1, NULL WHERE NOT EXISTS "
                          "(SELECT 1 FROM remote_backlog WHERE last IS NULL)"))
        , dropEarlier(db.prepare("DELETE FROM remote_backlog WHERE id < ?1"))
        , moveStart(db.prepare("UPDATE remote_backlog SET first = ?2 + 1 "
                               "WHERE id = ?1 AND first <= ?2"))
        , dropEmpty(db.prepare("DELETE FROM remote_backlog "
                               "WHERE id = ?1 AND last IS NOT NULL AND last < first"))
        , lastToPublish(db.prepare("SELECT id, coalesce(last, " LAST_LOGGED ") AS end "
                                   "FROM remote_backlog WHERE end >= first "
                                   "ORDER BY id DESC LIMIT 1"))
        , lastClosed(db.prepare("SELECT id, last FROM remote_backlog "
                                "WHERE last IS NOT NULL AND last >= first "
                                "ORDER BY id DESC LIMIT 1"))
        , pending(db.prepare("SELECT count(*) FROM remote_backlog b JOIN log "
                             "ON log.rowid BETWEEN b.first AND coalesce(b.last, ?1)"))
        , before(db.prepare(("SELECT TimeAndDate, " + timeMs +
                             " FROM log WHERE rowid < ?1 ORDER BY rowid DESC LIMIT 999")
                                .constData())) {}
};

struct Backlog::AlarmStatements {
    sqlite::Statement read;
    sqlite::Statement acknowledge;
    sqlite::Statement pending;

    explicit AlarmStatements(sqlite::Connection& db)
        : read(db.prepare("SELECT id, at_ms, since_ms, channel, kind, limit_name, limit_value, "
                          "value FROM alarm_events WHERE unsent = 1 AND id > ?1 ORDER BY id "
                          "LIMIT ?2"))
        , acknowledge(db.prepare("UPDATE alarm_events SET unsent = 0 WHERE id = ?1"))
        , pending(db.prepare("SELECT count(*) FROM alarm_events WHERE unsent = 1")) {}
};

Backlog::Backlog(QString storePath, int busyTimeoutMs)
    : path_(std::move(storePath))
    , busyTimeoutMs_(busyTimeoutMs) {}

Backlog::~Backlog() = default;

bool Backlog::before(const BacklogPosition& a, const BacklogPosition& b) {
    return a.range < b.range || (a.range == b.range && a.rowid < b.rowid);
}

void Backlog::fail(const QString& what, const sqlite::Error& error) {
    close();
    throw BacklogFailure(
        QStringLiteral("the records to publish %1 in %2: %3")
            .arg(what, shown(opened_.isEmpty() ? path_ : opened_), error.reason()));
}

void Backlog::open() {
    // The store may have moved the records to another file since: never write into the
    // one that is no longer theirs.
    if (db_ && (db_->hasMoved() || RecordFile::moves() != movesAtOpen_))
        close();
    if (db_)
        return;
    movesAtOpen_ = RecordFile::moves();
    opened_ = RecordFile::current(path_);
    if (!QFileInfo(opened_).isFile())
        throw BacklogFailure(QStringLiteral("the record file %1 is missing").arg(shown(opened_)));
    try {
        db_ = std::make_unique<sqlite::Connection>(opened_, sqlite::Connection::Mode::ReadWrite);
        db_->setBusyTimeout(busyTimeoutMs_);
        // The store's own appends are fully synchronous; they carry this connection's
        // writes, which come before them in the write-ahead log, to the disk too.
        db_->execute("PRAGMA synchronous = NORMAL");
        db_->execute(createTable);
        LogStore::followsLog(*db_, QString::fromLatin1(tableName));
        sqlite::Statement field = db_->prepare(
            "SELECT 1 FROM pragma_table_info('log') WHERE name = 'TimeMs' COLLATE NOCASE");
        statements_ = std::make_unique<Statements>(*db_, field.step() ? "TimeMs" : "NULL");
    } catch (const sqlite::Error& error) {
        statements_.reset();
        fail(QStringLiteral("cannot be kept"), error);
    }
}

void Backlog::close() {
    alarmStatements_.reset();
    statements_.reset();
    db_.reset();
}

void Backlog::write(const char* what, const std::function<void()>& change) {
    open();
    try {
        sqlite::Transaction transaction(*db_);
        change();
        transaction.commit();
    } catch (const sqlite::Error& error) {
        fail(QString::fromLatin1(what), error);
    }
}

void Backlog::openRange() {
    write("cannot be marked", [this] { statements_->open.run(); });
}

void Backlog::closeRange() {
    write("cannot be marked", [this] { db_->execute(closeOpenRange); });
}

void Backlog::closeLeftOpen(const QString& storePath, int busyTimeoutMs) {
    const QString path = RecordFile::current(storePath);
    if (!QFileInfo(path).isFile())
        return;
    try {
        sqlite::Connection db(path, sqlite::Connection::Mode::ReadWrite);
        db.setBusyTimeout(busyTimeoutMs);
        sqlite::Statement table = db.prepare(
            "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'remote_backlog'");
        if (!table.step())
            return;
        table.reset();
        sqlite::Transaction transaction(db);
        db.execute(closeOpenRange);
        transaction.commit();
    } catch (const sqlite::Error& error) {
        throw BacklogFailure(QStringLiteral("the records to publish cannot be marked in %1: %2")
                                 .arg(shown(path), error.reason()));
    }
}

std::vector<BacklogRecord> Backlog::read(const BacklogPosition& after, int limit) {
    open();
    std::vector<BacklogRecord> found;
    try {
        ReadSnapshot snapshot(statements_->begin, statements_->commit);
        struct Range {
            std::int64_t id, first, last;
        };
        std::vector<Range> ranges;
        {
            sqlite::Statement& query = statements_->ranges;
            sqlite::ResetOnExit resetAfterwards(query);
            while (query.step()) {
                const bool open = std::holds_alternative<std::monostate>(query.value(2));
                ranges.push_back(
                    {query.integer(0), query.integer(1), open ? noEnd : query.integer(2)});
            }
        }
        sqlite::Statement& query = statements_->records;
        for (const Range& range : ranges) {
            if (range.id < after.range)
                continue;
            const std::int64_t from =
                range.id == after.range ? std::max(range.first, after.rowid + 1) : range.first;
            const auto wanted = std::int64_t(limit) - std::int64_t(found.size());
            if (wanted <= 0)
                break;
            if (from > range.last)
                continue;
            sqlite::ResetOnExit resetAfterwards(query);
            query.bind(1, from);
            query.bind(2, range.last);
            query.bind(3, wanted);
            // The rows of one range follow each other in log.
            const BacklogRecord* previous = nullptr;
            while (query.step()) {
                BacklogRecord record;
                record.position = {range.id, query.integer(0)};
                record.srNo = query.value(1);
                record.timeAndDate = query.value(2);
                for (int k = 0; k < 8; ++k)
                    record.temps[std::size_t(k)] = query.value(3 + k);
                record.timeMs = query.value(11);
                if (std::holds_alternative<std::monostate>(record.timeMs)) {
                    if (!previous)
                        record.sameSecondBefore =
                            sameSecondBefore(record.position.rowid, record.timeAndDate);
                    else if (std::holds_alternative<std::monostate>(previous->timeMs) &&
                             previous->timeAndDate == record.timeAndDate)
                        record.sameSecondBefore = std::min(previous->sameSecondBefore + 1, 999);
                }
                found.push_back(std::move(record));
                previous = &found.back();
            }
        }
    } catch (const sqlite::Error& error) {
        fail(QStringLiteral("cannot be read"), error);
    }
    return found;
}

int Backlog::sameSecondBefore(std::int64_t rowid, const sqlite::Value& timeAndDate) {
    sqlite::Statement& query = statements_->before;
    sqlite::ResetOnExit resetAfterwards(query);
    query.bind(1, rowid);
    int same = 0;
    while (query.step() && query.value(0) == timeAndDate &&
           std::holds_alternative<std::monostate>(query.value(1)))
        ++same;
    return same;
}

void Backlog::acknowledge(const BacklogPosition& through) {
    write("cannot be marked as sent", [&] {
        statements_->dropEarlier.bind(1, through.range);
        statements_->dropEarlier.run();
        for (sqlite::Statement* statement : {&statements_->moveStart, &statements_->dropEmpty}) {
            statement->bind(1, through.range);
            if (statement == &statements_->moveStart)
                statement->bind(2, through.rowid);
            statement->run();
        }
    });
}

BacklogPosition Backlog::lastToPublish(bool withOpenRange) {
    open();
    try {
        sqlite::Statement& query =
            withOpenRange ? statements_->lastToPublish : statements_->lastClosed;
        sqlite::ResetOnExit resetAfterwards(query);
        if (!query.step())
            return {};
        return {query.integer(0), query.integer(1)};
    } catch (const sqlite::Error& error) {
        fail(QStringLiteral("cannot be read"), error);
    }
}

std::int64_t Backlog::pending() {
    open();
    try {
        sqlite::ResetOnExit resetAfterwards(statements_->pending);
        statements_->pending.bind(1, noEnd);
        statements_->pending.step();
        return statements_->pending.integer(0);
    } catch (const sqlite::Error& error) {
        fail(QStringLiteral("cannot be read"), error);
    }
}

Backlog::AlarmStatements* Backlog::alarmStatements() {
    open();
    if (!alarmStatements_ && alarmtables::kept(*db_))
        alarmStatements_ = std::make_unique<AlarmStatements>(*db_);
    return alarmStatements_.get();
}

std::vector<BacklogAlarm> Backlog::readAlarms(std::int64_t after, int limit) {
    std::vector<BacklogAlarm> found;
    try {
        AlarmStatements* statements = alarmStatements();
        if (!statements)
            return found;
        sqlite::Statement& query = statements->read;
        sqlite::ResetOnExit resetAfterwards(query);
        query.bind(1, after);
        query.bind(2, std::int64_t(limit));
        while (query.step()) {
            BacklogAlarm alarm;
            alarm.id = query.integer(0);
            alarm.atMs = query.integer(1);
            alarm.sinceMs = query.integer(2);
            alarm.channel = query.integer(3);
            alarm.kind = query.text(4);
            alarm.limitName = query.text(5);
            alarm.limitValue = query.integer(6);
            const sqlite::Value value = query.value(7);
            if (const auto* real = std::get_if<double>(&value))
                alarm.value = *real;
            else if (const auto* whole = std::get_if<std::int64_t>(&value))
                alarm.value = double(*whole);
            found.push_back(std::move(alarm));
        }
    } catch (const sqlite::Error& error) {
        fail(QStringLiteral("cannot be read"), error);
    }
    return found;
}

void Backlog::acknowledgeAlarms(const std::vector<std::int64_t>& ids) {
    if (ids.empty())
        return;
    write("cannot be marked as sent", [&] {
        AlarmStatements* statements = alarmStatements();
        if (!statements)
            return;
        for (const std::int64_t id : ids) {
            statements->acknowledge.bind(1, id);
            statements->acknowledge.run();
        }
    });
}

std::int64_t Backlog::pendingAlarms() {
    try {
        AlarmStatements* statements = alarmStatements();
        if (!statements)
            return 0;
        sqlite::ResetOnExit resetAfterwards(statements->pending);
        statements->pending.step();
        return statements->pending.integer(0);
    } catch (const sqlite::Error& error) {
        fail(QStringLiteral("cannot be read"), error);
    }
}
