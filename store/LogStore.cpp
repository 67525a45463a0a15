#include "store/LogStore.h"

#include "store/FolderWatch.h"
#include "store/LogTally.h"
#include "store/RecordFile.h"
#include "store/RecordText.h"
#include "store/StationLock.h"
#include "store/StoreNotices.h"
#include "store/WriteBack.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <sys/statvfs.h>

namespace {

constexpr const char* createLog =
    "CREATE TABLE log (\"Sr No\" TEXT, TimeAndDate DATETIME, Temp1 REAL, Temp2 REAL, "
    "Temp3 REAL, Temp4 REAL, Temp5 REAL, Temp6 REAL, Temp7 REAL, Temp8 REAL, TimeMs INTEGER)";
// A file from before the station kept its records' milliseconds gains the field; its
// earlier records hold NULL there. Adding a field at the end of a table rewrites no row.
constexpr const char* addTimeMs = "ALTER TABLE log ADD COLUMN TimeMs INTEGER";
// The time of the newest record that delete all removed, so that the records after it
// still come later, also once the station has started again.
constexpr const char* createClock = "CREATE TABLE IF NOT EXISTS log_clock (last INTEGER NOT NULL)";
constexpr const char* createFollowers =
    "CREATE TABLE IF NOT EXISTS log_followers (name TEXT PRIMARY KEY) WITHOUT ROWID";

const QStringList fieldNames = {QStringLiteral("Sr No"), QStringLiteral("TimeAndDate"),
                                QStringLiteral("Temp1"), QStringLiteral("Temp2"),
                                QStringLiteral("Temp3"), QStringLiteral("Temp4"),
                                QStringLiteral("Temp5"), QStringLiteral("Temp6"),
                                QStringLiteral("Temp7"), QStringLiteral("Temp8")};

constexpr const char* selectFields =
    "SELECT \"Sr No\", TimeAndDate, Temp1, Temp2, Temp3, Temp4, Temp5, Temp6, Temp7, Temp8 "
    "FROM log ";

// How the store follows its file: how often it looks where its folder cannot be watched,
// how much of a write-back each append or round of the event loop copies, and how long it
// waits before it tries again after a write-back failed.
constexpr int watchIntervalMs = 1000;
constexpr int writeBackPages = 1024;
constexpr int writeBackRetrySeconds = 5;

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString refusedMessage(const QString& path, const QString& reason) {
    return QStringLiteral("The record file %1 cannot be used: %2. It has been left as it is.")
        .arg(shown(path), reason);
}

QString lockedMessage(const QString& path) {
    return QStringLiteral("The record file %1 is locked by another program.").arg(shown(path));
}

QString recordsText(std::int64_t count) {
    return count == 1 ? QStringLiteral("1 record") : QStringLiteral("%1 records").arg(count);
}

QString quotedName(const QString& name) {
    QString quoted = name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

StoredRecord recordAt(const sqlite::Statement& row) {
    StoredRecord record;
    for (int field = 0; field < StoredRecord::fieldCount; ++field)
        record.fields[size_t(field)] = row.value(field);
    return record;
}

void removeIfStill(const QString& path, const FileIdentity& identity) {
    if (identity.exists && FileIdentity::of(path) == identity)
        QFile::remove(path);
}

// The stores open in this run by the path they were opened at, so that opening a path
// again first finishes writing back the records of a store displaced from it.
std::mutex liveGuard;
QHash<QString, std::weak_ptr<LogStore>> liveStores;

QString liveKey(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

struct LogStore::Statements {
    sqlite::Statement insert;
    sqlite::Statement extent;
    sqlite::Statement rowids;
    sqlite::Statement block;
    sqlite::Statement count;
    sqlite::Statement all;
    sqlite::Statement tally;
    sqlite::Statement fold;

    explicit Statements(sqlite::Connection& db)
        : insert(db.prepare("INSERT INTO log (\"Sr No\", TimeAndDate, Temp1, Temp2, Temp3, "
                            "Temp4, Temp5, Temp6, Temp7, Temp8, TimeMs) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"))
        , extent(db.prepare((QByteArray("SELECT (") + logtally::count +
                             "), (SELECT min(rowid) FROM log), (SELECT max(rowid) FROM log)")
                                .constData()))
        , rowids(db.prepare("SELECT rowid FROM log WHERE rowid BETWEEN ?1 AND ?2 ORDER BY rowid"))
        , block(db.prepare("SELECT \"Sr No\", TimeAndDate, Temp1, Temp2, Temp3, Temp4, Temp5, "
                           "Temp6, Temp7, Temp8, rowid FROM log WHERE rowid BETWEEN ?1 AND ?2 "
                           "ORDER BY rowid LIMIT ?3"))
        , count(db.prepare("SELECT count(*) FROM log"))
        , all(db.prepare((QByteArray(selectFields) + "ORDER BY rowid").constData()))
        , tally(db.prepare(logtally::count))
        , fold(db.prepare(logtally::foldToLast)) {}
};

std::shared_ptr<LogStore> LogStore::open(const QString& openedPath,
                                         std::chrono::milliseconds lockWait) {
    std::shared_ptr<LogStore> earlier;
    {
        const std::lock_guard<std::mutex> lock(liveGuard);
        earlier = liveStores.value(liveKey(openedPath)).lock();
    }
    if (earlier)
        earlier->finishWriteBack();

    const QString path = RecordFile::current(openedPath);
    const StoreFile file = StoreFile::inspect(path);
    if (const QString refusal = file.refusal(); !refusal.isEmpty())
        throw StoreFailure(refusedMessage(path, refusal));
    const bool creating = file.kind == StoreFile::Kind::Missing;

    std::shared_ptr<LogStore> store;
    try {
        store.reset(new LogStore(openedPath, path,
                                 creating ? sqlite::Connection::Mode::ReadWriteCreate
                                          : sqlite::Connection::Mode::ReadWrite));
        store->checkLogTable();
    } catch (const sqlite::Error& error) {
        if (error.locked())
            throw StoreLocked(lockedMessage(path));
        if (creating)
            throw StoreFailure(QStringLiteral("The record file %1 cannot be created: %2.")
                                   .arg(shown(path), error.reason()));
        throw StoreFailure(refusedMessage(path, error.reason()));
    }
    try {
        configure(*store->db_, path);
        store->prepareTables();
        store->statements_ = std::make_unique<Statements>(*store->db_);
        store->lastTimeMs_ = store->latestTimeMs();
    } catch (const sqlite::Error& error) {
        if (error.locked())
            throw StoreLocked(lockedMessage(path));
        store->fail(QStringLiteral("cannot be made ready for logging"), error);
    }
    store->lockWait_ = int(lockWait.count());
    store->setBusyTimeout(store->lockWait_);
    store->files_ = StoreFileSet::at(path);
    store->startWatching();
    {
        const std::lock_guard<std::mutex> lock(liveGuard);
        liveStores.insert(liveKey(openedPath), store);
    }
    return store;
}

LogStore::LogStore(const QString& openedPath, const QString& path, sqlite::Connection::Mode mode)
    : openedPath_(openedPath)
    , path_(path)
    , db_(std::make_unique<sqlite::Connection>(path, mode)) {
    setBusyTimeout(openBusyTimeoutMs);
}

void LogStore::markAsStationLog() {
    stationLock_ = StationLock::forStation(path_);
}

void LogStore::setBusyTimeout(int milliseconds) {
    if (milliseconds == busyTimeout_)
        return;
    db_->setBusyTimeout(milliseconds);
    busyTimeout_ = milliseconds;
}

LogStore::~LogStore() {
    folderWatch_.reset();
    watch_.reset();
    if (!statements_)
        return;
    // The window is closing: the last chance to write back records that are only held in
    // a file no longer on the disk. Nobody is left to report to but standard error.
    try {
        finishWriteBack();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "calvenor: %s\n", failure.what());
    }
    // Closed cleanly, the tally counts every record again; left as it is, it still counts
    // right, with a little more to count.
    if (foldedAt_ >= 0) {
        try {
            db_->execute(logtally::foldAll);
        } catch (const sqlite::Error&) {
        }
    }
}

// Reads only, so a file that cannot serve is refused unchanged. The first read is also
// what shows whether the file is an SQLite database at all.
void LogStore::checkLogTable() {
    if (db_->readOnly())
        throw StoreFailure(refusedMessage(path_, QStringLiteral("the file is read-only")));

    sqlite::Statement entry =
        db_->prepare("SELECT type FROM sqlite_schema WHERE name = 'log' COLLATE NOCASE");
    if (!entry.step())
        return;
    if (entry.text(0) != QLatin1String("table"))
        throw StoreFailure(refusedMessage(
            path_, QStringLiteral("its log is a %1, not a table").arg(entry.text(0))));

    sqlite::Statement columns = db_->prepare("SELECT name FROM pragma_table_info('log')");
    QStringList missing = fieldNames;
    while (columns.step()) {
        const QString name = columns.text(0);
        missing.removeIf(
            [&](const QString& field) { return field.compare(name, Qt::CaseInsensitive) == 0; });
        hasTimeMs_ = hasTimeMs_ || name.compare(QLatin1String("TimeMs"), Qt::CaseInsensitive) == 0;
    }
    if (!missing.isEmpty())
        throw StoreFailure(
            refusedMessage(path_, QStringLiteral("its table log lacks the field%1 %2")
                                      .arg(missing.size() > 1 ? QStringLiteral("s") : QString(),
                                           missing.join(QStringLiteral(", ")))));
    try {
        db_->prepare("SELECT rowid FROM log LIMIT 0");
    } catch (const sqlite::Error& error) {
        if (error.locked())
            throw;
        throw StoreFailure(refusedMessage(path_, QStringLiteral("its table log has no rowid")));
    }
}

int LogStore::checkpointPagesFor(const QString& path) {
    struct statvfs room {};
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (statvfs(folder.constData(), &room) != 0)
        return checkpointPages;
    const auto available = std::uint64_t(room.f_bavail) * std::uint64_t(room.f_frsize);
    return available < tightRoomBytes ? tightCheckpointPages : checkpointPages;
}

void LogStore::configure(sqlite::Connection& db, const QString& path) {
    // Write-ahead logging lets another program read the file while records are appended;
    // with full synchronous writes each committed record survives a power cut.
    db.execute("PRAGMA journal_mode = WAL");
    db.execute("PRAGMA synchronous = FULL");
    // Appends touch the last pages and the grid reads a block at a time, so a small page
    // cache serves; it also fills within minutes, after which memory stays flat.
    db.execute("PRAGMA cache_size = -512");
    // Freed pages are left as they are instead of being overwritten with zeros (deleted
    // data on pages that are written anyway is still cleared): otherwise delete all would
    // write the whole table again, through the log, before it could free a page.
    db.execute("PRAGMA secure_delete = FAST");
    // Checkpointing the log at checkpointPages keeps it below a megabyte, so that once it
    // has been written it is overwritten from its start again and needs no more room on
    // the disk; the limit cuts it back after anything made it grow.
    db.execute(
        QByteArray("PRAGMA wal_autocheckpoint = " + QByteArray::number(checkpointPagesFor(path)))
            .constData());
    db.execute(
        QByteArray("PRAGMA journal_size_limit = " + QByteArray::number(logSizeLimit)).constData());
}

// Creates table log where it is missing, adds its field TimeMs where that is missing, and
// makes the tally with its triggers where it is missing or not the station's own (then
// the records are counted once). A tally of the form before `through` counts right as it
// is: it gains the field and the triggers that look at it.
void LogStore::prepareTables() {
    // The SQL of the schema entries the store relies on, by lower-case name.
    QHash<QString, QString> schema;
    {
        sqlite::Statement entries = db_->prepare(
            "SELECT lower(name), sql FROM sqlite_schema "
            "WHERE lower(name) IN ('log', 'log_tally', 'log_tally_insert', 'log_tally_delete')");
        while (entries.step())
            schema.insert(entries.text(0), entries.text(1));
    }
    const bool hasLog = schema.contains(QStringLiteral("log"));
    if (hasLog && !hasTimeMs_) {
        db_->execute(addTimeMs);
        hasTimeMs_ = true;
    }
    const auto holds = [&](const char* table, const char* insert, const char* remove) {
        return schema.value(QStringLiteral("log_tally")) == QLatin1String(table) &&
               schema.value(QStringLiteral("log_tally_insert")) == QLatin1String(insert) &&
               schema.value(QStringLiteral("log_tally_delete")) == QLatin1String(remove);
    };
    const bool uncounted = holds(logtally::createUncounted, logtally::createUncountedInsertTrigger,
                                 logtally::createUncountedDeleteTrigger);
    bool tallyIsOurs =
        hasLog && (uncounted || holds(logtally::create, logtally::createInsertTrigger,
                                      logtally::createDeleteTrigger));
    if (tallyIsOurs) {
        sqlite::Statement rows = db_->prepare("SELECT count(*) FROM log_tally");
        tallyIsOurs = rows.step() && rows.integer(0) == 1;
    }
    if (tallyIsOurs && !uncounted)
        return;

    sqlite::Transaction transaction(*db_);
    if (!hasLog) {
        db_->execute(createLog);
        hasTimeMs_ = true;
    }
    db_->execute("DROP TRIGGER IF EXISTS log_tally_insert");
    db_->execute("DROP TRIGGER IF EXISTS log_tally_delete");
    if (tallyIsOurs) {
        db_->execute(logtally::addThrough);
    } else {
        db_->execute("DROP TABLE IF EXISTS log_tally");
        db_->execute(logtally::create);
        db_->execute("INSERT INTO log_tally (records) SELECT count(*) FROM log");
    }
    db_->execute(logtally::createInsertTrigger);
    db_->execute(logtally::createDeleteTrigger);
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

template <class Write> void LogStore::writeMakingRoom(Write&& write) {
    try {
        write();
    } catch (const sqlite::Error& error) {
        if (!error.full())
            throw;
        // The log may have grown past what the disk still had, while a reader or the full
        // disk kept checkpoints from finishing. Once checkpointed, it is written again from
        // its start, into room it already has.
        checkpoint();
        write();
    }
}

void LogStore::checkpoint() {
    try {
        db_->execute("PRAGMA wal_checkpoint(PASSIVE)");
    } catch (const sqlite::Error&) {
        // The write that follows reports what is wrong.
    }
}

void LogStore::addCompanion(LogCompanion* companion) {
    companions_.push_back(companion);
}

void LogStore::removeCompanion(LogCompanion* companion) {
    std::erase(companions_, companion);
}

void LogStore::deleteAll() {
    try {
        finishWriteBack();
    } catch (const StoreFailure& failure) {
        throw StoreFailure(QStringLiteral("%1 Nothing was deleted.").arg(failure.what()));
    }
    try {
        writeMakingRoom([this] {
            // The delete trigger is set aside so that SQLite empties the table at once
            // instead of record by record; the tally is set to match in the same
            // transaction, and the tables that follow log are emptied with it.
            sqlite::Transaction transaction(*db_);
            db_->execute("DROP TRIGGER log_tally_delete");
            db_->execute("DELETE FROM log");
            db_->execute("UPDATE log_tally SET records = 0, through = 9223372036854775807");
            db_->execute(logtally::createDeleteTrigger);
            for (const QString& table : followers())
                db_->execute((QStringLiteral("DELETE FROM ") + quotedName(table)).toUtf8());
            db_->execute(createClock);
            db_->execute("DELETE FROM log_clock");
            sqlite::Statement keep = db_->prepare("INSERT INTO log_clock (last) VALUES (?1)");
            keep.bind(1, lastTimeMs_);
            keep.run();
            transaction.commit();
        });
        foldedAt_ = -1;
    } catch (const sqlite::Error& error) {
        throw StoreFailure(
            QStringLiteral("The records in %1 could not be deleted: %2. Nothing was deleted.")
                .arg(shown(path_), error.reason()));
    }
}

// The tables listed as following log that exist, leaving out the store's own whatever the
// list says: names in the file are outside input.
QStringList LogStore::followers() {
    QStringList tables;
    sqlite::Statement listed = db_->prepare(
        "SELECT s.name FROM sqlite_schema s WHERE s.type = 'table' AND "
        "lower(s.name) NOT IN ('log', 'log_tally', 'log_followers') AND "
        "s.name NOT LIKE 'sqlite!_%' ESCAPE '!' AND EXISTS (SELECT 1 FROM sqlite_schema f "
        "WHERE f.type = 'table' AND f.name = 'log_followers')");
    while (listed.step())
        tables << listed.text(0);
    if (tables.isEmpty())
        return tables;
    sqlite::Statement follows =
        db_->prepare("SELECT 1 FROM log_followers WHERE name = ?1 COLLATE NOCASE");
    QStringList found;
    for (const QString& table : tables) {
        sqlite::ResetOnExit resetAfterwards(follows);
        follows.bind(1, table);
        if (follows.step())
            found << table;
    }
    return found;
}

void LogStore::followsLog(sqlite::Connection& db, const QString& table) {
    db.execute(createFollowers);
    sqlite::Statement add = db.prepare("INSERT OR IGNORE INTO log_followers (name) VALUES (?1)");
    add.bind(1, table);
    add.run();
}

QString LogStore::takeResumedNews() {
    return std::exchange(resumedNews_, QString());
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

std::int64_t LogStore::tally() {
    sqlite::ResetOnExit resetAfterwards(statements_->tally);
    return statements_->tally.step() ? statements_->tally.integer(0) : 0;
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

// The latest record time the file holds: that of its last record, or of the last record
// that delete all removed. A record from before the milliseconds were kept counts as the
// end of its second.
std::int64_t LogStore::latestTimeMs() {
    std::int64_t latest = 0;
    sqlite::Statement last =
        db_->prepare("SELECT TimeMs, TimeAndDate FROM log ORDER BY rowid DESC LIMIT 1");
    if (last.step()) {
        if (last.type(0) == sqlite::Statement::Type::Integer)
            latest = last.integer(0);
        else if (const QDateTime stored = parseStoredDateTime(last.text(1)); stored.isValid())
            latest = stored.toMSecsSinceEpoch() + 999;
    }
    sqlite::Statement clock =
        db_->prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'log_clock'");
    if (clock.step()) {
        sqlite::Statement kept = db_->prepare("SELECT max(last) FROM log_clock");
        if (kept.step() && kept.type(0) == sqlite::Statement::Type::Integer)
            latest = std::max(latest, kept.integer(0));
    }
    return latest;
}

std::int64_t LogStore::append(const LogRecord& record) {
    followFile();
    sqlite::Statement& insert = statements_->insert;
    try {
        insert.bind(1, record.srNo);
        insert.bind(2, storedDateTime(record.timeAndDate));
        for (int k = 0; k < 8; ++k)
            insert.bind(3 + k, record.temps[size_t(k)]);
        // The moment it was logged, to the millisecond; later than the record before it
        // even when the clock was set back, so that no two records share a time.
        const std::int64_t timeMs =
            std::max<std::int64_t>(record.timeAndDate.toMSecsSinceEpoch(), lastTimeMs_ + 1);
        insert.bind(11, timeMs);
        std::int64_t rowid = 0;
        // The first append, and one in tallyFoldRecords after it, counts the records up to
        // itself into the tally; the others leave its page alone.
        const bool fold = foldedAt_ < 0 || appendsSinceFold_ + 1 >= tallyFoldRecords;
        writeMakingRoom([&] {
            // Alone, the insert is its own transaction; companions write in the same one.
            std::optional<sqlite::Transaction> transaction;
            if (!companions_.empty() || fold)
                transaction.emplace(*db_);
            insert.run();
            rowid = db_->lastInsertRowid();
            if (fold)
                statements_->fold.run();
            for (LogCompanion* companion : companions_)
                companion->recordAppending(*db_, rowid, record);
            if (transaction)
                transaction->commit();
        });
        lastTimeMs_ = timeMs;
        if (fold) {
            foldedAt_ = rowid;
            appendsSinceFold_ = 0;
        } else {
            ++appendsSinceFold_;
        }
        for (LogCompanion* companion : companions_)
            companion->recordAppended(true);
        if (unstored_ > 0) {
            resumedNews_ =
                QStringLiteral("Logging to %1 resumed at %2; %3.")
                    .arg(shown(path_), dateTimeText(QDateTime::currentDateTime()),
                         unstored_ == 1
                             ? QStringLiteral("1 frame was not stored")
                             : QStringLiteral("%1 frames were not stored").arg(unstored_));
            unstored_ = 0;
        }
        setBusyTimeout(lockWait_);
        return rowid;
    } catch (const sqlite::Error& error) {
        for (LogCompanion* companion : companions_)
            companion->recordAppended(false);
        ++unstored_;
        setBusyTimeout(failingBusyTimeoutMs);
        throw StoreFailure(QStringLiteral("Record %1 could not be stored in %2: %3.")
                               .arg(record.srNo, shown(path_), error.reason()));
    }
}

void LogStore::startWatching() {
    if (QAbstractEventDispatcher::instance() == nullptr)
        return;
    watch_ = std::make_unique<QTimer>();
    QObject::connect(watch_.get(), &QTimer::timeout, [this] { followFile(); });
    // A file removed, renamed or replaced changes its folder: watched, an idle station
    // looks only then, and never wakes for it otherwise.
    folderWatch_ = std::make_unique<FolderWatch>([this] { followFile(); });
    scheduleNextLook();
}

void LogStore::scheduleNextLook() {
    if (!watch_)
        return;
    // Every append comes here: the folder is worked out again only for a new path, or
    // when the watch has lost it.
    if (watchedFor_ != path_ || !folderWatch_->active()) {
        folderWatch_->watch(QFileInfo(path_).absolutePath());
        watchedFor_ = path_;
    }
    if (displaced_)
        watch_->start(writeBack_ ? 0 : watchIntervalMs);
    else if (!folderWatch_->active())
        watch_->start(watchIntervalMs);
    else if (watch_->isActive())
        watch_->stop();
}

bool LogStore::mayHaveMoved() {
    return !folderWatch_ || !folderWatch_->active() || folderWatch_->takeChanges();
}

bool LogStore::fileHasMoved() const {
    if (db_->hasMoved())
        return true;
    // Without its log or index the file would meet another program's, which would apply
    // its own log to it.
    if (files_.log.exists && FileIdentity::of(StoreFileSet::logPath(path_)) != files_.log)
        return true;
    return files_.index.exists && FileIdentity::of(StoreFileSet::indexPath(path_)) != files_.index;
}

void LogStore::followFile() {
    try {
        if (!displaced_ && mayHaveMoved() && fileHasMoved())
            beginWriteBack();
        const bool waiting =
            !writeBack_ && retryAt_.isValid() && QDateTime::currentDateTimeUtc() < retryAt_;
        if (displaced_ && !waiting)
            continueWriteBack(writeBackPages);
    } catch (const std::exception& failure) {
        writeBack_.reset();
        retryAt_ = QDateTime::currentDateTimeUtc().addSecs(writeBackRetrySeconds);
        tellTrouble(QString::fromUtf8(failure.what()));
    }
    scheduleNextLook();
}

void LogStore::finishWriteBack() {
    try {
        if (!displaced_ && fileHasMoved())
            beginWriteBack();
        while (displaced_)
            continueWriteBack(-1);
    } catch (const std::exception& failure) {
        writeBack_.reset();
        retryAt_ = QDateTime::currentDateTimeUtc().addSecs(writeBackRetrySeconds);
        throw StoreFailure(QStringLiteral("The records of %1 could not be written back: %2.")
                               .arg(shown(path_), QString::fromUtf8(failure.what())));
    }
}

void LogStore::beginWriteBack() {
    displaced_ = true;
    troubleTold_ = false;
    retryAt_ = {};
    fileGone_ = db_->hasMoved();
    // This connection still holds every record, in a file that may have no name left.
    // Its log and index leave the path now, while it keeps them open, so that they never
    // meet the file that stands there, or will; closing must not remove them again by
    // name, since by then the names may be another file's.
    db_->keepLogFiles();
    removeIfStill(StoreFileSet::logPath(path_), files_.log);
    removeIfStill(StoreFileSet::indexPath(path_), files_.index);
}

void LogStore::continueWriteBack(int pages) {
    if (!writeBack_)
        writeBack_ = std::make_unique<WriteBack>(*db_, path_, files_.file);
    if (!writeBack_->step(pages))
        return;
    const QString placed = writeBack_->place();
    writeBack_.reset();
    const QString left = path_;
    switchTo(placed);
    displaced_ = false;
    RecordFile::movedTo(openedPath_, placed);

    const QString records = recordsText(tally());
    QString message;
    if (placed == left && fileGone_)
        message = QStringLiteral("The record file %1 was removed while the station was "
                                 "logging. Its %2 have been written back to it, and logging "
                                 "goes on there.")
                      .arg(shown(left), records);
    else if (placed == left)
        message = QStringLiteral("The write-ahead log of the record file %1 was removed while "
                                 "the station was logging. Its %2 have been written back to "
                                 "the file, and logging goes on there.")
                      .arg(shown(left), records);
    else
        message = QStringLiteral("The record file %1 was replaced by another file while the "
                                 "station was logging. The station's %2 have been kept in %3, "
                                 "and logging goes on there; %1 has been left as it is.")
                      .arg(shown(left), records, shown(placed));
    emit StoreNotices::instance().notice(message);
}

void LogStore::switchTo(const QString& file) {
    auto db = std::make_unique<sqlite::Connection>(file, sqlite::Connection::Mode::ReadWrite);
    db->setBusyTimeout(busyTimeout_);
    configure(*db, file);
    auto statements = std::make_unique<Statements>(*db);
    // The old statements go before the old connection, which closes leaving its log files.
    statements_ = std::move(statements);
    db_ = std::move(db);
    path_ = file;
    files_ = StoreFileSet::at(file);
    if (stationLock_) {
        try {
            stationLock_ = StationLock::forStation(file);
        } catch (const StoreLocked&) {
            // Only this station knows the new file's name yet: nothing else can hold it.
            stationLock_.reset();
        }
    }
}

void LogStore::tellTrouble(const QString& reason) {
    if (troubleTold_)
        return;
    troubleTold_ = true;
    emit StoreNotices::instance().notice(
        QStringLiteral("The record file %1 is no longer where the station left it, and its "
                       "records cannot be written back yet: %2. The station keeps them and "
                       "tries again every few seconds; do not end it until it says they "
                       "are written back.")
            .arg(shown(path_), reason));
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
    const bool contiguous = blockStarts_.empty();
    const std::int64_t start =
        contiguous ? firstRowid_ + block * blockSize : blockStarts_[size_t(block)];
    // A block never reaches into the next one: records that another program removed
    // since the set was opened read empty instead of shifting later records into view.
    const std::int64_t end = contiguous ? std::min(start + blockSize - 1, lastRowid_)
                             : size_t(block) + 1 < blockStarts_.size()
                                 ? blockStarts_[size_t(block) + 1] - 1
                                 : lastRowid_;
    sqlite::Statement& read = store_->statements_->block;
    try {
        sqlite::ResetOnExit resetAfterwards(read);
        read.bind(1, start);
        read.bind(2, end);
        read.bind(3, std::int64_t(blockSize));
        if (contiguous)
            records.resize(size_t(std::min<std::int64_t>(blockSize, count_ - block * blockSize)));
        while (read.step()) {
            if (!contiguous)
                records.push_back(recordAt(read));
            else if (const std::int64_t at = read.integer(StoredRecord::fieldCount) - start;
                     at < std::int64_t(records.size()))
                records[size_t(at)] = recordAt(read);
        }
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
    follow(store_->append(record));
}
