/*
 * Exercises the record store against real SQLite files: which files it opens, creates or refuses,
 * how records are appended, read back, counted and deleted, and what it reports when a write
 * fails. The tests work in a temporary folder that init() makes afresh before each one, so no file
 * carries over. Another program at work on the file is played by a second sqlite::Connection to
 * the same path, often in a scope of its own so that it is gone before the store goes on. Most
 * checks go through LogStore and its record sets; column() and logSize() look past them, at the
 * database and at its write-ahead log.
 */
#include "EarlierRecords.h"
#include "store/LogStore.h"
#include "store/RecordText.h"
#include "store/Sqlite.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>
#include <unistd.h>

namespace {

// The first bytes of an Access file, enough to be recognised by. The engine name must have at
// least 16 bytes to read: "Standard Jet DB\0" is 15 characters and the zero written out.
QByteArray accessHeader(const char* engine) {
    QByteArray page(2048, '\x5a');
    // The length is given because the bytes begin with a zero, at which a plain C string would
    // end.
    page.replace(0, 4, QByteArray("\x00\x01\x00\x00", 4));
    page.replace(4, 16, QByteArray(engine, 16));
    return page;
}

// A file that cannot be opened and an empty file both give an empty array, so a before-and-after
// comparison proves something only once the first reading is known not to be empty.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening for writing only creates a missing file and empties an existing one, so an empty array
// leaves a file of no bytes.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// An SQLite file as another program might have left it.
void writeSqlite(const QString& path, const QList<QByteArray>& statements) {
    // No transaction is begun here, so SQLite commits each statement by itself, unless the list
    // holds a BEGIN of its own.
    sqlite::Connection db(path, sqlite::Connection::Mode::ReadWriteCreate);
    for (const QByteArray& sql : statements)
        db.execute(sql.constData());
}

// The readings include a negative, a zero and one above 100. In a stored record they follow the
// serial number and the time, so temps[0] is read back as fields[2], temps[2], -3.25, as fields[4]
// and temps[7], 25.0, as fields[9].
LogRecord record(int serial, const QDateTime& when, double first = 23.5) {
    LogRecord made;
    made.srNo = QString::number(serial);
    made.timeAndDate = when;
    made.temps = {first, 24.0, -3.25, 0.0, 100.5, 7.0, 40.0, 25.0};
    return made;
}

// The size in bytes of the write-ahead log beside the file, or 0 when there is none. A new
// QFileInfo is made at each call, so the size is not one cached earlier.
qint64 logSize(const QString& path) {
    return QFileInfo(path + QStringLiteral("-wal")).size();
}

// The first column of the first row. An invalid QVariant stands for no row as well as for NULL, a
// real or a blob, so a query for a real has to go through typeof() or a cast.
QVariant column(sqlite::Connection& db, const char* sql) {
    sqlite::Statement query = db.prepare(sql);
    if (!query.step())
        return {};
    const sqlite::Value value = query.value(0);
    if (const auto* text = std::get_if<QString>(&value))
        return *text;
    // The cast is needed where std::int64_t is a long, for which QVariant has no constructor of
    // its own. QVariant compares integers of different widths by value, so callers may write
    // QVariant(0).
    if (const auto* number = std::get_if<std::int64_t>(&value))
        return qlonglong(*number);
    return {};
}

} // namespace

class LogStoreTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test knows this slot by its name and runs it before each test function, and again before
    // each row of a test with data.
    void init();
    void createsAMissingFile();
    void createsLogInAnSqliteFileWithoutIt_data();
    void createsLogInAnSqliteFileWithoutIt();
    void refusesFilesThatCannotServeAndLeavesThemAsTheyAre_data();
    void refusesFilesThatCannotServeAndLeavesThemAsTheyAre();
    void refusesAReadOnlyFile();
    void refusesADanglingLinkSayingWhereItPoints();
    void aLockedFileFailsToOpenAtOnceAndOpensOnceFree();
    void cannotCreateInAMissingFolder();
    void appendsAreDurableAndReadBackAsWritten();
    void recordTimesKeepTheirMillisecondsAndOnlyGoForward_data();
    void recordTimesKeepTheirMillisecondsAndOnlyGoForward();
    void anOlderFileGainsTheMillisecondsField();
    void recordSetCoversItsRecordsAndItsOwnAppends();
    void appendsStopJoiningTheSetOnceOtherProgramsChangeTheEnd_data();
    void appendsStopJoiningTheSetOnceOtherProgramsChangeTheEnd();
    void gapsLeftByOtherProgramsAreFollowed();
    void appendsAfterGapsJoinTheirBlocks();
    void pageCacheStaysSmallOverALongRun();
    void tallyFollowsChangesByOtherPrograms();
    void tallyIsRebuiltWhenItsTriggersAreGone();
    void deleteAllEmptiesTheTableAndCountingGoesOn();
    void deleteAllFreesTheTableWithoutRewritingIt();
    void deleteAllEmptiesTheTablesThatFollowLog();
    void deleteAllThatFailsPartWayDeletesNothing();
    void logStaysShortWhileLogging();
    void appendFailureNamesFileAndReasonAndAddsNothing();
    void readerInAnotherProgramDoesNotHoldUpAppends();

private:
    QString path;
    // Owns the folder: it is removed with all it holds when this is replaced or destroyed. Stores
    // and connections are locals of the tests, so they are closed before that.
    std::unique_ptr<QTemporaryDir> dir;
};

void LogStoreTest::init() {
    // The new folder is made first, and only then does the assignment destroy the old one, so path
    // has to be worked out again below.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("brel.mdb"));
}

void LogStoreTest::createsAMissingFile() {
    auto store = LogStore::open(path);
    // The signature is 16 bytes long with its closing zero, hence the length given.
    QVERIFY(readBytes(path).startsWith(QByteArray("SQLite format 3\0", 16)));
    QCOMPARE(store->count(), 0);
    QCOMPARE(store->openRecordset()->recordCount(), 0);

    // Names, types and order are all checked, because other tests pick fields by position. TimeMs
    // stands last and so shifts none of the others.
    QStringList columns;
    sqlite::Statement info =
        store->connection().prepare("SELECT name, type FROM pragma_table_info('log')");
    while (info.step())
        columns << info.text(0) + u':' + info.text(1);
    QCOMPARE(columns, (QStringList{"Sr No:TEXT", "TimeAndDate:DATETIME", "Temp1:REAL", "Temp2:REAL",
                                   "Temp3:REAL", "Temp4:REAL", "Temp5:REAL", "Temp6:REAL",
                                   "Temp7:REAL", "Temp8:REAL", "TimeMs:INTEGER"}));
    // Full synchronous writes in a write-ahead log: a committed record survives a power cut.
    QCOMPARE(column(store->connection(), "PRAGMA journal_mode"), QVariant(QStringLiteral("wal")));
    // SQLite gives FULL as the number 2. The setting belongs to a connection and not to the file,
    // so only the store's own connection can answer for it.
    QCOMPARE(column(store->connection(), "PRAGMA synchronous"), QVariant(2));
}

void LogStoreTest::createsLogInAnSqliteFileWithoutIt_data() {
    QTest::addColumn<QList<QByteArray>>("statements");
    // A file of no bytes is a valid SQLite database without tables, so it is to be taken like one
    // that lacks only log.
    QTest::newRow("empty file") << QList<QByteArray>{};
    QTest::newRow("other tables") << QList<QByteArray>{
        "CREATE TABLE notes (line TEXT)", "INSERT INTO notes VALUES ('calibrated 2026-03-01')"};
}

void LogStoreTest::createsLogInAnSqliteFileWithoutIt() {
    QFETCH(QList<QByteArray>, statements);
    // An empty list means a file of no bytes, written directly, and not a database that SQLite has
    // made.
    if (statements.isEmpty())
        writeBytes(path, {});
    else
        writeSqlite(path, statements);

    auto store = LogStore::open(path);
    // Appending shows that the new table can be used, not merely that it exists; the other
    // program's table must still have its row afterwards.
    store->openRecordset()->append(record(1, QDateTime::currentDateTime()));
    QCOMPARE(store->count(), 1);
    if (!statements.isEmpty())
        QCOMPARE(column(store->connection(), "SELECT line FROM notes"),
                 QVariant(QStringLiteral("calibrated 2026-03-01")));
}

void LogStoreTest::refusesFilesThatCannotServeAndLeavesThemAsTheyAre_data() {
    // One of bytes and statements makes the file; when a row gives statements, its bytes are not
    // used.
    QTest::addColumn<QByteArray>("bytes");             // written as they are, unless empty
    QTest::addColumn<QList<QByteArray>>("statements"); // else an SQLite file made with these
    QTest::addColumn<QString>("reason");

    const QList<QByteArray> none;
    QTest::newRow("text file") << QByteArray("Sr No;TimeAndDate\n1;22/12/2026\n") << none
                               << "it is not an SQLite database";
    QTest::newRow("Access, Jet") << accessHeader("Standard Jet DB\0") << none
                                 << "it is a Microsoft Access (Jet) database";
    QTest::newRow("Access, ACE") << accessHeader("Standard ACE DB\0") << none
                                 << "it is a Microsoft Access (ACE) database";
    // The 16 bytes of the signature are right and 4080 bytes of garbage fill the file up to 4096,
    // so a look at the signature alone would take it for a database.
    QTest::newRow("SQLite header, then garbage")
        << QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\x07') << none
        << "cannot be used";
    // The message names the missing fields in the order of the table. TimeMs is missing too but is
    // not named, since a file without it is taken and given the field.
    QTest::newRow("log without the fields")
        << QByteArray() << QList<QByteArray>{"CREATE TABLE log (\"Sr No\" TEXT, Temp1 REAL)"}
        << "lacks the fields TimeAndDate, Temp2, Temp3, Temp4, Temp5, Temp6, Temp7, Temp8";
    QTest::newRow("log is a view")
        << QByteArray()
        << QList<QByteArray>{"CREATE TABLE t (a)", "CREATE VIEW log AS SELECT a FROM t"}
        << "its log is a view, not a table";
    // The ten fields asked for are there, so the missing rowid is the only ground for refusal. The
    // store's records are followed in rowid order.
    QTest::newRow("log without rowid")
        << QByteArray()
        << QList<QByteArray>{"CREATE TABLE log (\"Sr No\" TEXT PRIMARY KEY, TimeAndDate, Temp1, "
                             "Temp2, Temp3, Temp4, Temp5, Temp6, Temp7, Temp8) WITHOUT ROWID"}
        << "its table log has no rowid";
}

void LogStoreTest::refusesFilesThatCannotServeAndLeavesThemAsTheyAre() {
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QByteArray>, statements);
    QFETCH(QString, reason);
    if (statements.isEmpty())
        writeBytes(path, bytes);
    else
        writeSqlite(path, statements);
    // Read after the file is made and before it is opened, so that any byte changed by the attempt
    // shows up below.
    const QByteArray before = readBytes(path);
    // Without this, a file that could not be read would compare equal to itself as two empty
    // arrays.
    QVERIFY(!before.isEmpty());

    // Caught by hand and not with QVERIFY_THROWS_EXCEPTION, because the text is checked too: it
    // has to name the file, the reason and that nothing was changed.
    try {
        LogStore::open(path);
        QFAIL("the file was taken");
    } catch (const StoreFailure& failure) {
        const QString message = QString::fromUtf8(failure.what());
        QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("left as it is")), qPrintable(message));
    }
    // This also catches a switch to write-ahead logging made before the refusal, since SQLite
    // records that mode in the file's header.
    QCOMPARE(readBytes(path), before);
    QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
}

void LogStoreTest::refusesAReadOnlyFile() {
    if (geteuid() == 0)
        QSKIP("file permissions do not bind the superuser");
    // The store returned is not kept, so it is closed again within this statement; the call is
    // here for the file it creates.
    LogStore::open(path);
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    const QByteArray before = readBytes(path);
    QVERIFY_THROWS_EXCEPTION(StoreFailure, LogStore::open(path));
    QCOMPARE(readBytes(path), before);
}

void LogStoreTest::refusesADanglingLinkSayingWhereItPoints() {
    // The folder archive does not exist either, so neither the target nor the way to it is there.
    const QString target = dir->filePath(QStringLiteral("archive/brel.mdb"));
    QVERIFY(QFile::link(target, path));
    try {
        LogStore::open(path);
        QFAIL("the link was taken");
    } catch (const StoreFailure& failure) {
        const QString message = QString::fromUtf8(failure.what());
        QVERIFY2(message.contains(QStringLiteral("a symbolic link to %1, which does not exist")
                                      .arg(QDir::toNativeSeparators(target))),
                 qPrintable(message));
    }
    // exists() follows links, so this says that opening did not create the file at the far end.
    // The next line looks at the link itself, which must still stand.
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(QFileInfo(path).isSymLink());
}

// A backup holding the file locked must not keep start-up waiting without a word: opening
// gives up at once with a failure that says so, and succeeds once the lock is gone.
void LogStoreTest::aLockedFileFailsToOpenAtOnceAndOpensOnceFree() {
    // Another program's file, in its own journal mode: its lock keeps readers out too.
    writeSqlite(path, {"CREATE TABLE log (\"Sr No\" TEXT, TimeAndDate DATETIME, Temp1 REAL, "
                       "Temp2 REAL, Temp3 REAL, Temp4 REAL, Temp5 REAL, Temp6 REAL, Temp7 REAL, "
                       "Temp8 REAL)",
                       "INSERT INTO log (\"Sr No\") VALUES ('1')"});
    sqlite::Connection other(path, sqlite::Connection::Mode::ReadWrite);
    // An exclusive lock shuts out readers only outside write-ahead logging, which is why the file
    // is made by hand above and not by the store.
    other.execute("BEGIN EXCLUSIVE");

    QElapsedTimer waited;
    waited.start();
    // A lock has an exception type of its own, StoreLocked, so a caller can tell a file worth
    // trying again from one that cannot serve.
    try {
        LogStore::open(path);
        QFAIL("the locked file was opened");
    } catch (const StoreLocked& locked) {
        const QString message = QString::fromUtf8(locked.what());
        QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("locked by another program")),
                 qPrintable(message));
    }
    // The wait for a lock is meant for appends. If opening used it as well, start-up would stand
    // still for busyTimeoutMs before saying anything.
    QVERIFY2(waited.elapsed() < LogStore::busyTimeoutMs, "opening waited as long as an append");

    other.execute("ROLLBACK");
    auto store = LogStore::open(path);
    // The record was inserted before the store had any tally in this file, so a count of 1 shows
    // that opening counts what is already there.
    QCOMPARE(store->openRecordset()->recordCount(), 1);
    // The short wait holds for the opening only; from here on the store has its full wait again,
    // so a brief lock does not cost a record.
    QCOMPARE(store->busyTimeout(), LogStore::busyTimeoutMs);
}

void LogStoreTest::cannotCreateInAMissingFolder() {
    // SQLite creates a missing file but not a missing folder, and the store must not make one
    // either.
    const QString nowhere = dir->filePath(QStringLiteral("no such folder/brel.mdb"));
    try {
        LogStore::open(nowhere);
        QFAIL("a store was made");
    } catch (const StoreFailure& failure) {
        const QString message = QString::fromUtf8(failure.what());
        QVERIFY2(message.contains(QStringLiteral("cannot be created")), qPrintable(message));
        QVERIFY2(message.contains(QDir::toNativeSeparators(nowhere)), qPrintable(message));
    }
    QVERIFY(!QFile::exists(nowhere));
}

void LogStoreTest::appendsAreDurableAndReadBackAsWritten() {
    // A fixed offset of 3600 seconds, written as +01:00, keeps the expected texts the same
    // whatever time zone the test runs in.
    const QDateTime when(QDate(2026, 12, 22), QTime(10, 33, 1), Qt::OffsetFromUTC, 3600);
    {
        // The set and the store are closed at the end of this scope, the set first, so what is
        // read below comes from the file and not from a store still open.
        auto store = LogStore::open(path);
        auto records = store->openRecordset();
        records->append(record(1, when));
        records->append(record(125, when.addSecs(1), -12.75));
    }
    auto store = LogStore::open(path);
    const std::vector<StoredRecord> stored = store->readAll();
    QCOMPARE(stored.size(), size_t(2));
    QCOMPARE(std::get<QString>(stored[0].fields[0]), QStringLiteral("1"));
    QCOMPARE(std::get<QString>(stored[0].fields[1]), QStringLiteral("2026-12-22 10:33:01+01:00"));
    QCOMPARE(std::get<double>(stored[0].fields[2]), 23.5);
    QCOMPARE(std::get<double>(stored[0].fields[4]), -3.25);
    QCOMPARE(std::get<double>(stored[0].fields[9]), 25.0);
    QCOMPARE(std::get<QString>(stored[1].fields[0]), QStringLiteral("125"));
    QCOMPARE(std::get<QString>(stored[1].fields[1]), QStringLiteral("2026-12-22 10:33:02+01:00"));
    QCOMPARE(std::get<double>(stored[1].fields[2]), -12.75);
    // Only the first row is looked at. Its Temp4 is 0.0 and must stay a real, not turn into an
    // integer; the time must stay text although its column is declared DATETIME.
    QCOMPARE(column(store->connection(),
                    "SELECT typeof(\"Sr No\") || typeof(TimeAndDate) || typeof(Temp4) FROM log"),
             QVariant(QStringLiteral("texttextreal")));
}

// Each record keeps the millisecond it was logged at, and comes later than every record
// before it: in the same millisecond, with the clock set back, after a restart and after
// delete all. Steps: a number logs a record at that many milliseconds past 10:33:01,
// "restart" opens the file again, "delete" deletes every record.
void LogStoreTest::recordTimesKeepTheirMillisecondsAndOnlyGoForward_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<qint64>>("times"); // TimeMs of each record, past 10:33:01

    QTest::newRow("milliseconds kept")
        << QStringList{"123", "456", "1002"} << QList<qint64>{123, 456, 1002};
    // A time that is not later than the last one becomes the last one plus 1: 500, then 501, then
    // 502.
    QTest::newRow("the same millisecond")
        << QStringList{"500", "500", "500"} << QList<qint64>{500, 501, 502};
    // 200 lies before 5000 and becomes 5001; the second 5000 lies before that and becomes 5002;
    // 9000 is later again and is kept as it is.
    QTest::newRow("the clock set back")
        << QStringList{"5000", "200", "5000", "9000"} << QList<qint64>{5000, 5001, 5002, 9000};
    // The 5001 at the end meets a 5001 already stored before the restart, so it becomes 5002. The
    // last time has to come from the file, not from memory.
    QTest::newRow("set back across a restart")
        << QStringList{"5000", "restart", "200", "restart", "5001"}
        << QList<qint64>{5000, 5001, 5002};
    // 5000 is deleted, 200 becomes 5001 and is deleted too, and 300 becomes 5002, the only record
    // left. The last time must therefore outlive the records it came from.
    QTest::newRow("set back across delete all and a restart")
        << QStringList{"5000", "delete", "restart", "200", "delete", "300"} << QList<qint64>{5002};
}

void LogStoreTest::recordTimesKeepTheirMillisecondsAndOnlyGoForward() {
    QFETCH(QStringList, steps);
    QFETCH(QList<qint64>, times);
    const QDateTime base(QDate(2026, 12, 22), QTime(10, 33, 1), Qt::OffsetFromUTC, 3600);
    auto store = LogStore::open(path);
    auto records = store->openRecordset();
    int serial = 0;
    for (const QString& step : steps) {
        if (step == QLatin1String("restart")) {
            // Both are let go before the file is opened again. Assigning straight to store would
            // open the second store while the first was still there.
            records.reset();
            store.reset();
            store = LogStore::open(path);
            records = store->openRecordset();
        } else if (step == QLatin1String("delete")) {
            store->deleteAll();
            // The old set covers records that are gone, so a new one is opened for the appends
            // that follow.
            records = store->openRecordset();
        } else {
            records->append(record(++serial, base.addMSecs(step.toLongLong())));
        }
    }
    QList<qint64> stored;
    sqlite::Statement read =
        store->connection().prepare("SELECT TimeMs, TimeAndDate FROM log ORDER BY rowid");
    while (read.step()) {
        // Taken as a distance from the base, so that the numbers in the data rows can be compared
        // directly.
        stored << read.integer(0) - base.toMSecsSinceEpoch();
        // The field the grid shows keeps the clock's reading, in whole seconds.
        QVERIFY(parseStoredDateTime(read.text(1)).isValid());
    }
    QCOMPARE(stored, times);
    // The store's own idea of the last time must agree with the newest record, or the next append
    // could be given a time already used.
    QCOMPARE(store->lastTimeMs(), base.toMSecsSinceEpoch() + times.last());
}

// A file from before the milliseconds were kept gains the field; its records keep theirs
// as they were, with no time to the millisecond, and a record logged in the same second
// as the last of them still comes after it.
void LogStoreTest::anOlderFileGainsTheMillisecondsField() {
    writeSqlite(path, {"CREATE TABLE log (\"Sr No\" TEXT, TimeAndDate DATETIME, Temp1 REAL, "
                       "Temp2 REAL, Temp3 REAL, Temp4 REAL, Temp5 REAL, Temp6 REAL, Temp7 REAL, "
                       "Temp8 REAL)",
                       "INSERT INTO log VALUES ('1', '2026-12-22 10:33:01+01:00', 1, 2, 3, 4, 5, "
                       "6, 7, 8)"});
    const QDateTime second(QDate(2026, 12, 22), QTime(10, 33, 1), Qt::OffsetFromUTC, 3600);
    auto store = LogStore::open(path);
    // The old record is known only to the second and may have been logged at any point in it, so
    // the second's last millisecond, 999, counts as its time.
    QCOMPARE(store->lastTimeMs(), second.toMSecsSinceEpoch() + 999);
    // 250 ms lies before that 999, so the record is stored at 1000, the first millisecond of the
    // next second. The text in TimeAndDate still says 10:33:01, as the clock did.
    store->openRecordset()->append(record(2, second.addMSecs(250)));
    // Without coalesce the old record's NULL would make its whole text NULL, and group_concat
    // would leave it out.
    QCOMPARE(column(store->connection(), "SELECT group_concat(coalesce(TimeMs, 'NULL') || ' ' || "
                                         "TimeAndDate, ', ') FROM log"),
             QVariant(QStringLiteral("NULL 2026-12-22 10:33:01+01:00, %1 2026-12-22 "
                                     "10:33:01+01:00")
                          .arg(second.toMSecsSinceEpoch() + 1000)));
    // Temp8 is still found at position 9 with its old value: the added field moved nothing.
    QCOMPARE(std::get<double>(store->readAll()[0].fields[9]), 8.0);
}

void LogStoreTest::recordSetCoversItsRecordsAndItsOwnAppends() {
    auto store = LogStore::open(path);
    const QDateTime now = QDateTime::currentDateTime();
    auto filling = store->openRecordset();
    // 130 records are two full blocks and 2 more, which puts blockSize at 64. The sizes expected
    // below follow from that.
    for (int serial = 1; serial <= 130; ++serial)
        filling->append(record(serial, now));
    QCOMPARE(filling->recordCount(), 130);

    auto records = store->openRecordset();
    QCOMPARE(records->recordCount(), 130);
    const std::vector<StoredRecord> first = records->readBlock(0);
    QCOMPARE(first.size(), size_t(LogRecordset::blockSize));
    QCOMPARE(records->readBlock(1).size(), size_t(LogRecordset::blockSize));
    QCOMPARE(records->readBlock(2).size(), size_t(2));
    // A block past the end is empty and not an error.
    QVERIFY(records->readBlock(3).empty());
    QCOMPARE(std::get<QString>(first[0].fields[0]), QStringLiteral("1"));

    // A record appended through a set joins that set: the third block grows from 2 records to 3.
    records->append(record(131, now));
    QCOMPARE(records->recordCount(), 131);
    const std::vector<StoredRecord> last = records->readBlock(2);
    QCOMPARE(last.size(), size_t(3));
    QCOMPARE(std::get<QString>(last[2].fields[0]), QStringLiteral("131"));

    // The other set did not see that append, and its own next one no longer follows its
    // last record.
    filling->append(record(132, now));
    // Record 131 went in through the other set, so record 132 is not the next after this set's
    // last, 130. The count stays at 130 although the file now has 132.
    QCOMPARE(filling->recordCount(), 130);
    QCOMPARE(filling->readBlock(2).size(), size_t(2));
    QCOMPARE(store->openRecordset()->recordCount(), 132);
}

void LogStoreTest::appendsStopJoiningTheSetOnceOtherProgramsChangeTheEnd_data() {
    QTest::addColumn<QByteArray>("change");
    // The added row stands between the set's last record and the next append. Removing the last
    // row is the opposite case: SQLite numbers a new row one past the highest rowid present, so
    // the old end could be used again.
    QTest::newRow("a record added") << QByteArray("INSERT INTO log (\"Sr No\") VALUES ('x')");
    QTest::newRow("the last record removed")
        << QByteArray("DELETE FROM log WHERE rowid = (SELECT max(rowid) FROM log)");
}

// The set stays the records it had: what the grid shows of it never shifts.
void LogStoreTest::appendsStopJoiningTheSetOnceOtherProgramsChangeTheEnd() {
    QFETCH(QByteArray, change);
    auto store = LogStore::open(path);
    auto records = store->openRecordset();
    for (int serial = 1; serial <= 10; ++serial)
        records->append(record(serial, QDateTime::currentDateTime()));
    {
        sqlite::Connection other(path, sqlite::Connection::Mode::ReadWrite);
        other.execute(change.constData());
    }
    records->append(record(11, QDateTime::currentDateTime()));
    records->append(record(12, QDateTime::currentDateTime()));
    // Neither append joins. Once one has stayed outside, the later ones do too, even though record
    // 12 directly follows record 11.
    QCOMPARE(records->recordCount(), 10);
    const std::vector<StoredRecord> block = records->readBlock(0);
    QCOMPARE(block.size(), size_t(10));
    QCOMPARE(std::get<QString>(block[0].fields[0]), QStringLiteral("1"));
    // Compared with count() because the rows end differently: 10 + 1 + 2 = 13 records after the
    // insert, 10 - 1 + 2 = 11 after the removal.
    QCOMPARE(store->openRecordset()->recordCount(), store->count());
}

void LogStoreTest::gapsLeftByOtherProgramsAreFollowed() {
    {
        auto store = LogStore::open(path);
        auto records = store->openRecordset();
        for (int serial = 1; serial <= 300; ++serial)
            records->append(record(serial, QDateTime::currentDateTime()));
    }
    {
        sqlite::Connection other(path, sqlite::Connection::Mode::ReadWrite);
        // Leaves gaps at the start, at the end and at every third record between, 191 records in
        // all. Blocks cut by rowid alone would come out partly empty.
        other.execute("DELETE FROM log WHERE rowid % 3 = 0 OR rowid < 5 OR rowid > 290");
    }
    auto store = LogStore::open(path);
    auto records = store->openRecordset();
    QCOMPARE(records->recordCount(), store->count());

    QStringList inBlocks;
    // Runs over the blocks that hold records: with 191 of them and blocks of 64, the starts 0, 64
    // and 128 are below the count and 192 ends the loop.
    for (std::int64_t block = 0; block * LogRecordset::blockSize < records->recordCount(); ++block)
        for (const StoredRecord& stored : records->readBlock(block))
            inBlocks << std::get<QString>(stored.fields[0]);
    QStringList inFile;
    for (const StoredRecord& stored : store->readAll())
        inFile << std::get<QString>(stored.fields[0]);
    // Comparing the whole sequence finds a record lost, doubled or out of place where two blocks
    // meet, which a count could miss.
    QCOMPARE(inBlocks, inFile);
    QCOMPARE(inBlocks.first(), QStringLiteral("5"));
    QCOMPARE(inBlocks.last(), QStringLiteral("290"));
}

void LogStoreTest::appendsAfterGapsJoinTheirBlocks() {
    {
        auto store = LogStore::open(path);
        auto records = store->openRecordset();
        for (int serial = 1; serial <= 200; ++serial)
            records->append(record(serial, QDateTime::currentDateTime()));
    }
    {
        sqlite::Connection other(path, sqlite::Connection::Mode::ReadWrite);
        other.execute("DELETE FROM log WHERE rowid % 3 = 0");
    }
    auto store = LogStore::open(path);
    auto records = store->openRecordset();
    // Of 200 records the 66 whose rowid divides by 3 are gone. Record 200 is not among them, so
    // the next append still follows the last record of the set and can join it.
    QCOMPARE(records->recordCount(), 134);
    for (int serial = 201; serial <= 270; ++serial)
        records->append(record(serial, QDateTime::currentDateTime()));
    // 134 + 70. The third block held 6 records; the appends fill it up with 58 and put the other
    // 12 into a fourth, so both a partly filled and a new block are covered.
    QCOMPARE(records->recordCount(), 204);

    QStringList inBlocks;
    for (std::int64_t block = 0; block * LogRecordset::blockSize < records->recordCount(); ++block)
        for (const StoredRecord& stored : records->readBlock(block))
            inBlocks << std::get<QString>(stored.fields[0]);
    QStringList inFile;
    for (const StoredRecord& stored : store->readAll())
        inFile << std::get<QString>(stored.fields[0]);
    QCOMPARE(inBlocks, inFile);
}

// SQLite keeps the pages it has written in its cache. Over weeks of appends that cache
// must stop growing early, well within what a run leaves after its first minutes.
void LogStoreTest::pageCacheStaysSmallOverALongRun() {
    auto store = LogStore::open(path);
    // Durability is not what is looked at here; unsynced appends keep the test quick.
    store->connection().execute("PRAGMA synchronous = OFF");
    auto records = store->openRecordset();
    const QDateTime now = QDateTime::currentDateTime();
    int serial = 0;
    while (serial < 2000)
        records->append(record(++serial, now));
    // The figure covers all SQLite memory in the process, so only the difference from here on
    // means anything. The first 2000 records give the cache time to reach its size.
    const sqlite3_int64 afterFirstRecords = sqlite3_memory_used();
    while (serial < 25000)
        records->append(record(++serial, now));
    const sqlite3_int64 growth = sqlite3_memory_used() - afterFirstRecords;
    // One mebibyte for 23000 further records; a cache that kept each page written would go far
    // past it.
    QVERIFY2(growth < 1024 * 1024, qPrintable(QStringLiteral("grew by %1 bytes").arg(growth)));
    QCOMPARE(store->count(), 25000);
}

void LogStoreTest::tallyFollowsChangesByOtherPrograms() {
    auto store = LogStore::open(path);
    auto records = store->openRecordset();
    for (int serial = 1; serial <= 10; ++serial)
        records->append(record(serial, QDateTime::currentDateTime()));
    {
        sqlite::Connection other(path, sqlite::Connection::Mode::ReadWrite);
        // The triggers are stored in the file, so they run for any program that changes log, once
        // for each row: 10 + 3 - 2 = 11.
        other.execute("INSERT INTO log (\"Sr No\", Temp1) VALUES ('x', 1), ('y', 2), ('z', 3)");
        other.execute("DELETE FROM log WHERE \"Sr No\" IN ('2', '3')");
    }
    QCOMPARE(store->count(), 11);
    QCOMPARE(store->openRecordset()->recordCount(), 11);
    // A second store, opened on its own, has to arrive at the same number as the one that was open
    // during the changes.
    QCOMPARE(LogStore::open(path)->openRecordset()->recordCount(), 11);
}

void LogStoreTest::tallyIsRebuiltWhenItsTriggersAreGone() {
    {
        auto store = LogStore::open(path);
        auto records = store->openRecordset();
        for (int serial = 1; serial <= 4; ++serial)
            records->append(record(serial, QDateTime::currentDateTime()));
    }
    {
        sqlite::Connection other(path, sqlite::Connection::Mode::ReadWrite);
        // With this trigger gone, the two rows inserted next go uncounted: the tally stays at 4
        // while the table holds 6. Opening has to notice the missing trigger and not trust the
        // number.
        other.execute("DROP TRIGGER log_tally_insert");
        other.execute("INSERT INTO log (\"Sr No\") VALUES ('5'), ('6')");
    }
    auto store = LogStore::open(path);
    QCOMPARE(store->openRecordset()->recordCount(), 6);
    store->openRecordset()->append(record(7, QDateTime::currentDateTime()));
    // Counting goes on from the corrected 6.
    QCOMPARE(store->openRecordset()->recordCount(), 7);
}

void LogStoreTest::deleteAllEmptiesTheTableAndCountingGoesOn() {
    auto store = LogStore::open(path);
    auto records = store->openRecordset();
    for (int serial = 1; serial <= 100; ++serial)
        records->append(record(serial, QDateTime::currentDateTime()));

    store->deleteAll();
    QCOMPARE(store->count(), 0);
    QCOMPARE(store->openRecordset()->recordCount(), 0);

    store->openRecordset()->append(record(1, QDateTime::currentDateTime()));
    QCOMPARE(store->openRecordset()->recordCount(), 1);
    {
        sqlite::Connection other(path, sqlite::Connection::Mode::ReadWrite);
        // A delete from outside must bring the count from 1 to 0, which shows that the tally still
        // follows the table after a delete all.
        other.execute("DELETE FROM log");
    }
    QCOMPARE(LogStore::open(path)->openRecordset()->recordCount(), 0);
}

// SQLite frees a whole table at once when nothing watches its rows; freed pages are then
// only listed, not written, so the log grows by a few pages per thousand freed.
void LogStoreTest::deleteAllFreesTheTableWithoutRewritingIt() {
    auto store = LogStore::open(path);
    fillLog(store->connection(), 100000);
    // Moves everything into the main file and cuts the log to nothing, so what the log holds
    // afterwards was written by the delete.
    store->connection().execute("PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite::Statement pages = store->connection().prepare("PRAGMA page_count");
    QVERIFY(pages.step());
    const qint64 tablePages = pages.integer(0);
    // Ends the statement's read, which would otherwise still be open on the same connection during
    // the delete.
    pages.reset();
    // Makes the limit below mean something: with more than 2000 pages, one hundredth still allows
    // about 20.
    QVERIFY(tablePages > 2000);

    store->deleteAll();
    // A page in the log takes 4096 bytes and a header of 24. The log's own 32-byte header vanishes
    // in the division: 10 pages make 41232 bytes, and 41232 / 4120 is 10.
    const qint64 written = logSize(path) / (4096 + 24);
    QVERIFY2(written < tablePages / 100,
             qPrintable(QStringLiteral("%1 pages written for %2").arg(written).arg(tablePages)));
    QCOMPARE(store->count(), 0);
    // Read from the tally itself, as its triggers cannot have counted down rows that were freed
    // with the table as a whole.
    QCOMPARE(column(store->connection(), "SELECT records FROM log_tally"), QVariant(0));
    QCOMPARE(column(store->connection(), "PRAGMA integrity_check"), QVariant(QStringLiteral("ok")));
}

void LogStoreTest::deleteAllEmptiesTheTablesThatFollowLog() {
    auto store = LogStore::open(path);
    auto records = store->openRecordset();
    for (int serial = 1; serial <= 5; ++serial)
        records->append(record(serial, QDateTime::currentDateTime()));
    {
        // The parts of the station that keep tables of their own, on their own connection.
        sqlite::Connection other(path, sqlite::Connection::Mode::ReadWrite);
        other.execute("CREATE TABLE summary (hour TEXT, mean REAL)");
        other.execute("INSERT INTO summary VALUES ('10', 23.5), ('11', 24.0)");
        // The name is sent "so far", with a space and quotes in it. SQL wants the quotes doubled,
        // while followsLog below is given the plain name, so the quoting is the store's task.
        other.execute("CREATE TABLE \"sent \"\"so far\"\"\" (last_rowid INTEGER)");
        other.execute("INSERT INTO \"sent \"\"so far\"\"\" VALUES (5)");
        other.execute("CREATE TABLE notes (line TEXT)");
        other.execute("INSERT INTO notes VALUES ('calibrated')");
        // The tables are named over the second connection, yet the store's own deleteAll has to
        // find them. Naming summary twice must do no harm.
        LogStore::followsLog(other, QStringLiteral("summary"));
        LogStore::followsLog(other, QStringLiteral("sent \"so far\""));
        LogStore::followsLog(other, QStringLiteral("summary"));
        // Names that are no table of another part are never emptied, whatever the list says.
        LogStore::followsLog(other, QStringLiteral("no such table"));
        // The tally is the store's own table. If it were emptied like the others, its one row
        // would be gone; the count of 1 below checks that it stays.
        LogStore::followsLog(other, QStringLiteral("log_tally"));
    }

    store->deleteAll();
    QCOMPARE(store->count(), 0);
    QCOMPARE(column(store->connection(), "SELECT count(*) FROM summary"), QVariant(0));
    QCOMPARE(column(store->connection(), "SELECT count(*) FROM \"sent \"\"so far\"\"\""),
             QVariant(0));
    // notes was never named as following log, so its row is kept.
    QCOMPARE(column(store->connection(), "SELECT line FROM notes"),
             QVariant(QStringLiteral("calibrated")));
    QCOMPARE(column(store->connection(), "SELECT count(*) FROM log_tally"), QVariant(1));
    store->openRecordset()->append(record(1, QDateTime::currentDateTime()));
    QCOMPARE(store->openRecordset()->recordCount(), 1);
}

void LogStoreTest::deleteAllThatFailsPartWayDeletesNothing() {
    auto store = LogStore::open(path);
    auto records = store->openRecordset();
    for (int serial = 1; serial <= 5; ++serial)
        records->append(record(serial, QDateTime::currentDateTime()));
    {
        sqlite::Connection other(path, sqlite::Connection::Mode::ReadWrite);
        other.execute("CREATE TABLE summary (hour TEXT)");
        // The trigger runs for each row deleted, so without a row here the delete would not be
        // refused.
        other.execute("INSERT INTO summary VALUES ('10')");
        other.execute("CREATE TRIGGER refuse BEFORE DELETE ON summary "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        LogStore::followsLog(other, QStringLiteral("summary"));
    }
    try {
        store->deleteAll();
        QFAIL("the delete went through");
    } catch (const StoreFailure& failure) {
        const QString message = QString::fromUtf8(failure.what());
        QVERIFY2(message.endsWith(QStringLiteral("Nothing was deleted.")), qPrintable(message));
    }
    // The records of log must be back as well: emptying it and the tables that follow it succeeds
    // or fails as one.
    QCOMPARE(store->count(), 5);
    QCOMPARE(store->openRecordset()->recordCount(), 5);
    QCOMPARE(column(store->connection(), "SELECT count(*) FROM summary"), QVariant(1));
    // The tally's delete trigger is back: a record removed by hand is still counted.
    store->connection().execute("DELETE FROM log WHERE rowid = 5");
    QCOMPARE(store->openRecordset()->recordCount(), 4);
}

// Every append adds its pages to the write-ahead log; checkpoints keep it to a bound well
// below a megabyte, and the file is then overwritten from its start instead of growing.
void LogStoreTest::logStaysShortWhileLogging() {
    auto store = LogStore::open(path);
    // Durability is not what is looked at here; unsynced appends keep the test quick.
    store->connection().execute("PRAGMA synchronous = OFF");
    auto records = store->openRecordset();
    const QDateTime now = QDateTime::currentDateTime();
    qint64 largest = 0;
    for (int serial = 1; serial <= 3000; ++serial) {
        records->append(record(serial, now));
        // Measured after each append, since the log could grow past the bound in between and look
        // short again at the end.
        largest = std::max(largest, logSize(path));
    }
    // Counted in frames of a 4096-byte page and its 24-byte header, with 8 pages allowed beyond
    // the checkpoint and 32 bytes for the log's header. With checkpointPages at 100 it would be
    // 108 * 4120 + 32 = 444992.
    const qint64 bound = qint64(LogStore::checkpointPages + 8) * (4096 + 24) + 32;
    QVERIFY2(largest <= bound, qPrintable(QStringLiteral("the log reached %1 bytes").arg(largest)));
    QVERIFY(largest <= LogStore::logSizeLimit);
    QCOMPARE(store->count(), 3000);
}

void LogStoreTest::appendFailureNamesFileAndReasonAndAddsNothing() {
    auto store = LogStore::open(path);
    auto records = store->openRecordset();
    records->append(record(1, QDateTime::currentDateTime()));
    // No room for another page: as if the disk were full.
    store->connection().execute("PRAGMA max_page_count = 1");
    // SQLite does not set the limit below the file's present size, and pages already there may
    // have room left. Some appends can therefore still succeed, and the loop goes on until the
    // first that fails.
    for (int attempt = 0; attempt < 200; ++attempt) {
        try {
            records->append(record(2, QDateTime::currentDateTime()));
        } catch (const StoreFailure& failure) {
            const QString message = QString::fromUtf8(failure.what());
            QVERIFY2(message.startsWith(QStringLiteral("Record 2 could not be stored in ") +
                                        QDir::toNativeSeparators(path)),
                     qPrintable(message));
            QVERIFY2(message.contains(QStringLiteral("the disk is full")), qPrintable(message));
            // Taken after the first failure, because the number of appends that succeeded before
            // it is not fixed.
            const std::int64_t stored = store->count();
            QVERIFY_THROWS_EXCEPTION(StoreFailure,
                                     records->append(record(2, QDateTime::currentDateTime())));
            // The second append failed as well, so there is nothing to announce yet.
            QCOMPARE(store->takeResumedNews(), QString());
            store->connection().execute("PRAGMA max_page_count = 1000000");
            records->append(record(2, QDateTime::currentDateTime()));
            // Just one more: the two failed appends left nothing behind and are not made up for
            // later.
            QCOMPARE(store->count(), stored + 1);
            QCOMPARE(store->openRecordset()->recordCount(), stored + 1);
            // The news of the recovery says how many frames were lost, once.
            const QString news = store->takeResumedNews();
            QVERIFY2(news.startsWith(QStringLiteral("Logging to %1 resumed at ")
                                         .arg(QDir::toNativeSeparators(path))),
                     qPrintable(news));
            // The two are the append that ended the loop and the one expected to fail after it.
            QVERIFY2(news.endsWith(QStringLiteral("; 2 frames were not stored.")),
                     qPrintable(news));
            // Taking the news clears it, and the ordinary append that follows must not bring it
            // back.
            QCOMPARE(store->takeResumedNews(), QString());
            records->append(record(3, QDateTime::currentDateTime()));
            QCOMPARE(store->takeResumedNews(), QString());
            return;
        }
    }
    // Reached only if all 200 appends succeeded, in which case the limit never took hold and
    // nothing was tested.
    QFAIL("appends went on past the size limit");
}

void LogStoreTest::readerInAnotherProgramDoesNotHoldUpAppends() {
    auto store = LogStore::open(path);
    auto records = store->openRecordset();
    records->append(record(1, QDateTime::currentDateTime()));

    sqlite::Connection reader(path, sqlite::Connection::Mode::ReadWrite);
    reader.setBusyTimeout(0);
    // A plain BEGIN takes no lock yet; the read starts with the first step below, which therefore
    // has to come before the append.
    reader.execute("BEGIN");
    sqlite::Statement reading = reader.prepare("SELECT count(*) FROM log");
    QVERIFY(reading.step());
    QCOMPARE(reading.integer(0), 1);

    // The reader is still in the middle of its read here. In write-ahead logging it keeps its own
    // view of one record while the append goes into the log; with a rollback journal its lock
    // would hold up the commit.
    records->append(record(2, QDateTime::currentDateTime()));
    QCOMPARE(store->count(), 2);
    // The statement is reset before COMMIT so that the read is over when the transaction ends.
    reading.reset();
    reader.execute("COMMIT");
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(LogStoreTest)
#include "log_store_test.moc"
