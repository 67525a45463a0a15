#include "records/LogStore.h"

#include "records/RecordText.h"
#include "records/StoreFile.h"

#include <QDir>
#include <QHash>
#include <QStringList>

namespace {

constexpr const char* createLog =
    "CREATE TABLE log (\"Sr No\" TEXT, TimeAndDate DATETIME, Temp1 REAL, Temp2 REAL, "
    "Temp3 REAL, Temp4 REAL, Temp5 REAL, Temp6 REAL, Temp7 REAL, Temp8 REAL)";
constexpr const char* createTally = "CREATE TABLE log_tally (records INTEGER NOT NULL)";
constexpr const char* createInsertTrigger = "CREATE TRIGGER log_tally_insert AFTER INSERT ON log "
                                            "BEGIN UPDATE log_tally SET records = records + 1; END";
constexpr const char* createDeleteTrigger = "CREATE TRIGGER log_tally_delete AFTER DELETE ON log "
                                            "BEGIN UPDATE log_tally SET records = records - 1; END";

const QStringList fieldNames = {QStringLiteral("Sr No"), QStringLiteral("TimeAndDate"),
                                QStringLiteral("Temp1"), QStringLiteral("Temp2"),
                                QStringLiteral("Temp3"), QStringLiteral("Temp4"),
                                QStringLiteral("Temp5"), QStringLiteral("Temp6"),
                                QStringLiteral("Temp7"), QStringLiteral("Temp8")};

constexpr const char* selectFields =
    "SELECT \"Sr No\", TimeAndDate, Temp1, Temp2, Temp3, Temp4, Temp5, Temp6, Temp7, Temp8 "
    "FROM log ";

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString refusedMessage(const QString& path, const QString& reason) {
    return QStringLiteral("The record file %1 cannot be used: %2. It has been left as it is.")
        .arg(shown(path), reason);
}

StoredRecord recordAt(const sqlite::Statement& row) {
    StoredRecord record;
    for (int field = 0; field < StoredRecord::fieldCount; ++field)
        record.fields[size_t(field)] = row.value(field);
    return record;
}

} // namespace

struct LogStore::Statements {
    sqlite::Statement insert;
    sqlite::Statement extent;
    sqlite::Statement rowids;
    sqlite::Statement block;
    sqlite::Statement count;
    sqlite::Statement all;

    explicit Statements(sqlite::Connection& db)
        : insert(db.prepare("INSERT INTO log (\"Sr No\", TimeAndDate, Temp1, Temp2, Temp3, "
                            "Temp4, Temp5, Temp6, Temp7, Temp8) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"))
        , extent(db.prepare("SELECT (SELECT records FROM log_tally), (SELECT min(rowid) FROM "
                            "log), (SELECT max(rowid) FROM log)"))
        , rowids(db.prepare("SELECT rowid FROM log WHERE rowid BETWEEN ?1 AND ?2 ORDER BY rowid"))
        , block(db.prepare(
              (QByteArray(selectFields) + "WHERE rowid BETWEEN ?1 AND ?2 ORDER BY rowid LIMIT ?3")
                  .constData()))
        , count(db.prepare("SELECT count(*) FROM log"))
        , all(db.prepare((QByteArray(selectFields) + "ORDER BY rowid").constData())) {}
};

std::shared_ptr<LogStore> LogStore::open(const QString& path) {
    const StoreFile file = StoreFile::inspect(path);
    if (const QString refusal = file.refusal(); !refusal.isEmpty())
        throw StoreFailure(refusedMessage(path, refusal));
    const bool creating = file.kind == StoreFile::Kind::Missing;

    std::shared_ptr<LogStore> store;
    try {
        store.reset(new LogStore(path, creating ? sqlite::Connection::Mode::ReadWriteCreate
                                                : sqlite::Connection::Mode::ReadWrite));
        store->checkLogTable();
    } catch (const sqlite::Error& error) {
        if (creating)
            throw StoreFailure(QStringLiteral("The record file %1 cannot be created: %2.")
                                   .arg(shown(path), error.reason()));
        throw StoreFailure(refusedMessage(path, error.reason()));
    }
    try {
        store->prepareTables();
        store->statements_ = std::make_unique<Statements>(store->db_);
    } catch (const sqlite::Error& error) {
        store->fail(QStringLiteral("cannot be made ready for logging"), error);
    }
    return store;
}

LogStore::LogStore(const QString& path, sqlite::Connection::Mode mode)
    : path_(path)
    , db_(path, mode) {
    setBusyTimeout(busyTimeoutMs);
}

void LogStore::setBusyTimeout(int milliseconds) {
    if (milliseconds == busyTimeout_)
        return;
    db_.setBusyTimeout(milliseconds);
    busyTimeout_ = milliseconds;
}

LogStore::~LogStore() = default;

// Reads only, so a file that cannot serve is refused unchanged. The first read is also
// what shows whether the file is an SQLite database at all.
void LogStore::checkLogTable() {
    if (db_.readOnly())
        throw StoreFailure(refusedMessage(path_, QStringLiteral("the file is read-only")));

    sqlite::Statement entry =
        db_.prepare("SELECT type FROM sqlite_schema WHERE name = 'log' COLLATE NOCASE");
    if (!entry.step())
        return;
    if (entry.text(0) != QLatin1String("table"))
        throw StoreFailure(refusedMessage(
            path_, QStringLiteral("its log is a %1, not a table").arg(entry.text(0))));

    sqlite::Statement columns = db_.prepare("SELECT name FROM pragma_table_info('log')");
    QStringList missing = fieldNames;
    while (columns.step()) {
        const QString name = columns.text(0);
        missing.removeIf(
            [&](const QString& field) { return field.compare(name, Qt::CaseInsensitive) == 0; });
    }
    if (!missing.isEmpty())
        throw StoreFailure(
            refusedMessage(path_, QStringLiteral("its table log lacks the field%1 %2")
                                      .arg(missing.size() > 1 ? QStringLiteral("s") : QString(),
                                           missing.join(QStringLiteral(", ")))));
    try {
        db_.prepare("SELECT rowid FROM log LIMIT 0");
    } catch (const sqlite::Error&) {
        throw StoreFailure(refusedMessage(path_, QStringLiteral("its table log has no rowid")));
    }
}

// Creates table log where it is missing, and the tally with its triggers where it is
// missing or not the station's own (then the records are counted once).
void LogStore::prepareTables() {
    // Write-ahead logging lets another program read the file while records are appended;
    // with full synchronous writes each committed record survives a power cut.
    db_.execute("PRAGMA journal_mode = WAL");
    db_.execute("PRAGMA synchronous = FULL");
    // Appends touch the last pages and the grid reads a block at a time, so a small page
    // cache serves; it also fills within minutes, after which memory stays flat.
    db_.execute("PRAGMA cache_size = -512");

    // The SQL of the schema entries the store relies on, by lower-case name.
    QHash<QString, QString> schema;
    {
        sqlite::Statement entries = db_.prepare(
            "SELECT lower(name), sql FROM sqlite_schema "
            "WHERE lower(name) IN ('log', 'log_tally', 'log_tally_insert', 'log_tally_delete')");
        while (entries.step())
            schema.insert(entries.text(0), entries.text(1));
    }
    const bool hasLog = schema.contains(QStringLiteral("log"));
    bool tallyIsOurs =
        hasLog && schema.value(QStringLiteral("log_tally")) == QLatin1String(createTally) &&
        schema.value(QStringLiteral("log_tally_insert")) == QLatin1String(createInsertTrigger) &&
        schema.value(QStringLiteral("log_tally_delete")) == QLatin1String(createDeleteTrigger);
    if (tallyIsOurs) {
        sqlite::Statement rows = db_.prepare("SELECT count(*) FROM log_tally");
        tallyIsOurs = rows.step() && rows.integer(0) == 1;
    }
    if (tallyIsOurs)
        return;

    sqlite::Transaction transaction(db_);
    if (!hasLog)
        db_.execute(createLog);
    db_.execute("DROP TRIGGER IF EXISTS log_tally_insert");
    db_.execute("DROP TRIGGER IF EXISTS log_tally_delete");
    db_.execute("DROP TABLE IF EXISTS log_tally");
    db_.execute(createTally);
    db_.execute("INSERT INTO log_tally (records) SELECT count(*) FROM log");
    db_.execute(createInsertTrigger);
    db_.execute(createDeleteTrigger);
    transaction.commit();
}

void LogStore::fail(const QString& what, const sqlite::Error& error) const {
    throw StoreFailure(
        QStringLiteral("The record file %1 %2: %3.").arg(shown(path_), what, error.reason()));
}

std::shared_ptr<LogRecordset> LogStore::openRecordset() {
    try {
        return std::shared_ptr<LogRecordset>(new LogRecordset(shared_from_this()));
    } catch (const sqlite::Error& error) {
        fail(QStringLiteral("cannot be read"), error);
    }
}

void LogStore::deleteAll() {
    try {
        // The delete trigger is set aside so that SQLite empties the table at once
        // instead of record by record; the tally is set to match in the same transaction.
        sqlite::Transaction transaction(db_);
        db_.execute("DROP TRIGGER log_tally_delete");
        db_.execute("DELETE FROM log");
        db_.execute("UPDATE log_tally SET records = 0");
        db_.execute(createDeleteTrigger);
        resetRemoteBacklog();
        transaction.commit();
    } catch (const sqlite::Error& error) {
        throw StoreFailure(
            QStringLiteral("The records in %1 could not be deleted: %2. Nothing was deleted.")
                .arg(shown(path_), error.reason()));
    }
}

// Remote logging keeps which records are still to be published as ranges of log rowids
// (remote/Backlog.h). SQLite numbers the first record after an empty log 1 again, so the
// ranges are reset in the transaction that empties log, and their era moves on.
void LogStore::resetRemoteBacklog() {
    sqlite::Statement table =
        db_.prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'remote_backlog'");
    const bool exists = table.step();
    table.reset();
    if (exists)
        db_.execute("DELETE FROM remote_backlog WHERE last IS NOT NULL; "
                    "UPDATE remote_backlog SET first = 1, era = era + 1;");
}

std::int64_t LogStore::count() {
    try {
        sqlite::ResetOnExit resetAfterwards(statements_->count);
        statements_->count.step();
        return statements_->count.integer(0);
    } catch (const sqlite::Error& error) {
        fail(QStringLiteral("cannot be read"), error);
    }
}

std::vector<StoredRecord> LogStore::readAll() {
    try {
        sqlite::ResetOnExit resetAfterwards(statements_->all);
        std::vector<StoredRecord> records;
        while (statements_->all.step())
            records.push_back(recordAt(statements_->all));
        return records;
    } catch (const sqlite::Error& error) {
        fail(QStringLiteral("cannot be read"), error);
    }
}

LogRecordset::LogRecordset(std::shared_ptr<LogStore> store)
    : store_(std::move(store)) {
    sqlite::Statement& extent = store_->statements_->extent;
    {
        sqlite::ResetOnExit resetAfterwards(extent);
        extent.step();
        if (std::holds_alternative<std::monostate>(extent.value(1)))
            return;
        count_ = extent.integer(0);
        firstRowid_ = extent.integer(1);
        lastRowid_ = extent.integer(2);
    }
    if (count_ == lastRowid_ - firstRowid_ + 1)
        return;

    // Gaps in the rowids: find where each block starts, counting the records afresh.
    sqlite::Statement& rowids = store_->statements_->rowids;
    sqlite::ResetOnExit resetAfterwards(rowids);
    rowids.bind(1, firstRowid_);
    rowids.bind(2, lastRowid_);
    count_ = 0;
    while (rowids.step()) {
        if (count_ % blockSize == 0)
            blockStarts_.push_back(rowids.integer(0));
        ++count_;
    }
}

std::vector<StoredRecord> LogRecordset::readBlock(std::int64_t block) {
    std::vector<StoredRecord> records;
    if (block < 0 || block * blockSize >= count_)
        return records;
    const std::int64_t start =
        blockStarts_.empty() ? firstRowid_ + block * blockSize : blockStarts_[size_t(block)];
    sqlite::Statement& read = store_->statements_->block;
    try {
        sqlite::ResetOnExit resetAfterwards(read);
        read.bind(1, start);
        read.bind(2, lastRowid_);
        read.bind(3, std::int64_t(blockSize));
        records.reserve(blockSize);
        while (read.step())
            records.push_back(recordAt(read));
    } catch (const sqlite::Error& error) {
        store_->fail(QStringLiteral("cannot be read"), error);
    }
    return records;
}

void LogRecordset::follow(std::int64_t rowid) {
    if (!following_)
        return;
    if (count_ > 0 && rowid != lastRowid_ + 1) {
        // Another program added or removed records at the end since.
        following_ = false;
        return;
    }
    if (count_ == 0)
        firstRowid_ = rowid;
    else if (!blockStarts_.empty() && count_ % blockSize == 0)
        blockStarts_.push_back(rowid);
    lastRowid_ = rowid;
    ++count_;
}

void LogRecordset::append(const LogRecord& record) {
    sqlite::Statement& insert = store_->statements_->insert;
    try {
        insert.bind(1, record.srNo);
        insert.bind(2, storedDateTime(record.timeAndDate));
        for (int k = 0; k < 8; ++k)
            insert.bind(3 + k, record.temps[size_t(k)]);
        insert.run();
        follow(store_->db_.lastInsertRowid());
        store_->setBusyTimeout(LogStore::busyTimeoutMs);
    } catch (const sqlite::Error& error) {
        store_->setBusyTimeout(LogStore::failingBusyTimeoutMs);
        throw StoreFailure(QStringLiteral("Record %1 could not be stored in %2: %3.")
                               .arg(record.srNo, shown(path()), error.reason()));
    }
}
