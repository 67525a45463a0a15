#include "remote/Backlog.h"

#include <QDir>
#include <QFileInfo>
#include <limits>

namespace {

constexpr std::int64_t noEnd = std::numeric_limits<std::int64_t>::max();

constexpr const char* createTable = "CREATE TABLE IF NOT EXISTS remote_backlog ("
                                    "first INTEGER NOT NULL, last INTEGER, era INTEGER NOT NULL)";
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
    sqlite::Statement dropAcknowledged;
    sqlite::Statement moveStarts;
    sqlite::Statement lastToPublish;
    sqlite::Statement lastClosed;
    sqlite::Statement pending;

    explicit Statements(sqlite::Connection& db)
        : begin(db.prepare("BEGIN"))
        , commit(db.prepare("COMMIT"))
        , ranges(db.prepare("SELECT first, last, era FROM remote_backlog ORDER BY first"))
        , records(db.prepare("SELECT rowid, \"Sr No\", TimeAndDate, Temp1, Temp2, Temp3, Temp4, "
                             "Temp5, Temp6, Temp7, Temp8 FROM log "
                             "WHERE rowid BETWEEN ?1 AND ?2 ORDER BY rowid LIMIT ?3"))
        , open(db.prepare("INSERT INTO remote_backlog (first, last, era) "
                          "SELECT " LAST_LOGGED " + 1, NULL, "
                          "coalesce((SELECT max(era) FROM remote_backlog), 0) "
                          "WHERE NOT EXISTS (SELECT 1 FROM remote_backlog WHERE last IS NULL)"))
        , dropAcknowledged(db.prepare("DELETE FROM remote_backlog "
                                      "WHERE era = ?1 AND last IS NOT NULL AND last <= ?2"))
        , moveStarts(db.prepare("UPDATE remote_backlog SET first = ?2 + 1 "
                                "WHERE era = ?1 AND first <= ?2"))
        , lastToPublish(db.prepare("SELECT coalesce(max(coalesce(last, " LAST_LOGGED
                                   ")), 0) FROM remote_backlog"))
        , lastClosed(db.prepare("SELECT coalesce(max(last), 0) FROM remote_backlog "
                                "WHERE last IS NOT NULL AND last >= first"))
        , pending(db.prepare("SELECT count(*) FROM remote_backlog b JOIN log "
                             "ON log.rowid BETWEEN b.first AND coalesce(b.last, ?1)")) {}
};

Backlog::Backlog(QString storePath, int busyTimeoutMs)
    : path_(std::move(storePath))
    , busyTimeoutMs_(busyTimeoutMs) {}

Backlog::~Backlog() = default;

void Backlog::fail(const QString& what, const sqlite::Error& error) {
    close();
    throw BacklogFailure(QStringLiteral("the records to publish %1 in %2: %3")
                             .arg(what, shown(path_), error.reason()));
}

void Backlog::open() {
    if (db_)
        return;
    if (!QFileInfo(path_).isFile())
        throw BacklogFailure(QStringLiteral("the record file %1 is missing").arg(shown(path_)));
    try {
        db_ = std::make_unique<sqlite::Connection>(path_, sqlite::Connection::Mode::ReadWrite);
        db_->setBusyTimeout(busyTimeoutMs_);
        // The store's own appends are fully synchronous; they carry this connection's
        // writes, which come before them in the write-ahead log, to the disk too.
        db_->execute("PRAGMA synchronous = NORMAL");
        db_->execute(createTable);
        statements_ = std::make_unique<Statements>(*db_);
    } catch (const sqlite::Error& error) {
        statements_.reset();
        fail(QStringLiteral("cannot be kept"), error);
    }
}

void Backlog::close() {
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
    if (!QFileInfo(storePath).isFile())
        return;
    try {
        sqlite::Connection db(storePath, sqlite::Connection::Mode::ReadWrite);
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
                                 .arg(shown(storePath), error.reason()));
    }
}

Backlog::Batch Backlog::read(std::int64_t after, int limit) {
    open();
    Batch batch;
    try {
        ReadSnapshot snapshot(statements_->begin, statements_->commit);
        struct Range {
            std::int64_t first, last;
        };
        std::vector<Range> ranges;
        {
            sqlite::Statement& query = statements_->ranges;
            sqlite::ResetOnExit resetAfterwards(query);
            while (query.step()) {
                const bool open = std::holds_alternative<std::monostate>(query.value(1));
                ranges.push_back({query.integer(0), open ? noEnd : query.integer(1)});
                batch.era = std::max(batch.era, query.integer(2));
            }
        }
        sqlite::Statement& query = statements_->records;
        for (const Range& range : ranges) {
            const std::int64_t from = std::max(range.first, after + 1);
            const auto wanted = std::int64_t(limit) - std::int64_t(batch.records.size());
            if (wanted <= 0)
                break;
            if (from > range.last)
                continue;
            sqlite::ResetOnExit resetAfterwards(query);
            query.bind(1, from);
            query.bind(2, range.last);
            query.bind(3, wanted);
            while (query.step()) {
                BacklogRecord record;
                record.rowid = query.integer(0);
                record.srNo = query.value(1);
                record.timeAndDate = query.value(2);
                for (int k = 0; k < 8; ++k)
                    record.temps[std::size_t(k)] = query.value(3 + k);
                batch.records.push_back(std::move(record));
            }
        }
    } catch (const sqlite::Error& error) {
        fail(QStringLiteral("cannot be read"), error);
    }
    return batch;
}

void Backlog::acknowledge(std::int64_t era, std::int64_t through) {
    write("cannot be marked as sent", [&] {
        for (sqlite::Statement* statement :
             {&statements_->dropAcknowledged, &statements_->moveStarts}) {
            statement->bind(1, era);
            statement->bind(2, through);
            statement->run();
        }
    });
}

std::int64_t Backlog::lastToPublish(bool withOpenRange) {
    open();
    try {
        sqlite::Statement& query =
            withOpenRange ? statements_->lastToPublish : statements_->lastClosed;
        sqlite::ResetOnExit resetAfterwards(query);
        query.step();
        return query.integer(0);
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
