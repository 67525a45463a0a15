#include "EarlierRecords.h"
#include "store/LogStore.h"
#include "store/RecordFile.h"
#include "store/RecordText.h"
#include "store/Sqlite.h"
#include "store/StoreNotices.h"
#include "store/WriteBack.h"
#include "support/OpenFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

namespace {

LogRecord record(int serial) {
    LogRecord made;
    made.srNo = QString::number(serial);
    made.timeAndDate = QDateTime::currentDateTime();
    made.temps = {20.5, 21.0, 22.0, 23.0, 24.0, 25.0, 26.0, double(serial)};
    return made;
}

QStringList serialsIn(const QString& path) {
    sqlite::Connection db(path, sqlite::Connection::Mode::ReadOnly);
    sqlite::Statement rows = db.prepare("SELECT \"Sr No\" FROM log ORDER BY rowid");
    QStringList serials;
    while (rows.step())
        serials << rows.text(0);
    return serials;
}

QStringList numbered(int from, int to) {
    QStringList serials;
    for (int n = from; n <= to; ++n)
        serials << QString::number(n);
    return serials;
}

QString integrity(const QString& path) {
    sqlite::Connection db(path, sqlite::Connection::Mode::ReadOnly);
    sqlite::Statement check = db.prepare("PRAGMA integrity_check");
    return check.step() ? check.text(0) : QString();
}

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool renameOver(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// The files of this process's descriptors that have been removed from their folders.
QStringList removedButOpen() {
    QStringList removed;
    for (const QString& target : openFiles())
        if (target.endsWith(QStringLiteral(" (deleted)")))
            removed << target;
    return removed;
}

} // namespace

// The log store notices when its file is no longer at its path, writes the records it holds
// back (to the path when it is free, beside it otherwise), and logs on without a gap.
class StoreFollowsFileTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void writtenBackWhenRemoved_data();
    void writtenBackWhenRemoved();
    void noticedWhileNothingIsLogged();
    void keptBesideAFileThatTookItsPlace();
    void aLargeFileIsWrittenBackInStepsWhileLoggingGoesOn();
    void recordsWaitUntilTheyCanBeWrittenBack();
    void anotherConnectionToTheOldFileLeavesTheNewLogAlone();

private:
    QString path;
    std::unique_ptr<QTemporaryDir> dir;
};

void StoreFollowsFileTest::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("brel.mdb"));
}

void StoreFollowsFileTest::writtenBackWhenRemoved_data() {
    QTest::addColumn<QStringList>("removed"); // suffixes of the files removed
    QTest::addColumn<QString>("told");
    QTest::newRow("the file") << QStringList{""} << "was removed while the station was logging";
    QTest::newRow("the file and its log files")
        << QStringList{"", "-wal", "-shm"} << "was removed while the station was logging";
    QTest::newRow("its log") << QStringList{"-wal"} << "write-ahead log";
    QTest::newRow("its log's index") << QStringList{"-shm"} << "write-ahead log";
}

void StoreFollowsFileTest::writtenBackWhenRemoved() {
    QFETCH(QStringList, removed);
    QFETCH(QString, told);
    QSignalSpy notices(&StoreNotices::instance(), &StoreNotices::notice);
    auto store = LogStore::open(path);
    store->markAsStationLog();
    auto records = store->openRecordset();
    for (int serial = 1; serial <= 20; ++serial)
        records->append(record(serial));

    for (const QString& suffix : removed)
        QVERIFY(QFile::remove(path + suffix));
    records->append(record(21));
    QCOMPARE(notices.count(), 1);
    const QString message = notices.takeFirst().at(0).toString();
    QVERIFY2(message.contains(told), qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("20 records")), qPrintable(message));
    QVERIFY(!store->displaced());
    QCOMPARE(store->path(), path);

    for (int serial = 22; serial <= 25; ++serial)
        records->append(record(serial));
    QCOMPARE(records->recordCount(), 25);
    // Another program sees every record, through the log the store writes now.
    QCOMPARE(serialsIn(path), numbered(1, 25));
    QCOMPARE(notices.count(), 0);
    // The removed files take no space once their records are back.
    QCOMPARE(removedButOpen(), QStringList());
    records.reset();
    store.reset();
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList{"brel.mdb"});
    QCOMPARE(serialsIn(path), numbered(1, 25));
    QCOMPARE(integrity(path), QStringLiteral("ok"));
}

// With the port closed no frame comes to find the file gone: the store looks for itself
// while the event loop runs, so the records are back before anyone ends the station.
void StoreFollowsFileTest::noticedWhileNothingIsLogged() {
    QSignalSpy notices(&StoreNotices::instance(), &StoreNotices::notice);
    auto store = LogStore::open(path);
    auto records = store->openRecordset();
    for (int serial = 1; serial <= 7; ++serial)
        records->append(record(serial));
    for (const char* suffix : {"", "-wal", "-shm"})
        QVERIFY(QFile::remove(path + QLatin1String(suffix)));

    QTRY_COMPARE_WITH_TIMEOUT(notices.count(), 1, 10000);
    QVERIFY(notices.takeFirst().at(0).toString().contains(QStringLiteral("7 records")));
    QCOMPARE(serialsIn(path), numbered(1, 7));
}

void StoreFollowsFileTest::keptBesideAFileThatTookItsPlace() {
    QSignalSpy notices(&StoreNotices::instance(), &StoreNotices::notice);
    auto store = LogStore::open(path);
    auto records = store->openRecordset();
    for (int serial = 1; serial <= 10; ++serial)
        records->append(record(serial));

    // Another database put in its place, as a copy tool does: written beside, renamed over.
    const QString other = dir->filePath(QStringLiteral("other.mdb"));
    {
        sqlite::Connection db(other, sqlite::Connection::Mode::ReadWriteCreate);
        db.execute("CREATE TABLE log (\"Sr No\" TEXT, TimeAndDate DATETIME, Temp1 REAL, "
                   "Temp2 REAL, Temp3 REAL, Temp4 REAL, Temp5 REAL, Temp6 REAL, Temp7 REAL, "
                   "Temp8 REAL)");
        db.execute("INSERT INTO log (\"Sr No\") VALUES ('foreign 1'), ('foreign 2')");
    }
    const QByteArray foreign = bytesOf(other);
    QVERIFY(renameOver(other, path));
    const std::uint64_t movesBefore = RecordFile::moves();

    records->append(record(11));
    QCOMPARE(notices.count(), 1);
    const QString message = notices.takeFirst().at(0).toString();
    const QString kept = store->path();
    QVERIFY(kept != path);
    QVERIFY2(QFileInfo(kept).fileName().startsWith(QStringLiteral("brel-kept-")), qPrintable(kept));
    QVERIFY(kept.endsWith(QStringLiteral(".mdb")));
    QVERIFY2(message.contains(QStringLiteral("replaced by another file")), qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(kept)), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("10 records")), qPrintable(message));

    records->append(record(12));
    // The file that took the place is never written, and no log of the station's stays
    // beside it for SQLite to apply to it.
    QCOMPARE(bytesOf(path), foreign);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("-wal")));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("-shm")));
    QCOMPARE(serialsIn(path), (QStringList{"foreign 1", "foreign 2"}));
    QCOMPARE(serialsIn(kept), numbered(1, 12));

    // Whatever opens the path again in this run finds the station's records, and a
    // connection of another part of the station learns that they moved.
    QCOMPARE(RecordFile::current(path), kept);
    QCOMPARE(RecordFile::moves(), movesBefore + 1);
    records.reset();
    store.reset();
    auto reopened = LogStore::open(path);
    QCOMPARE(reopened->path(), kept);
    QCOMPARE(reopened->count(), 12);
    reopened.reset();
    QCOMPARE(bytesOf(path), foreign);
    QCOMPARE(integrity(kept), QStringLiteral("ok"));
    RecordFile::movedTo(path, path);
}

void StoreFollowsFileTest::aLargeFileIsWrittenBackInStepsWhileLoggingGoesOn() {
    QSignalSpy notices(&StoreNotices::instance(), &StoreNotices::notice);
    auto store = LogStore::open(path);
    store->connection().execute("PRAGMA synchronous = OFF");
    fillLog(store->connection(), 60000);
    auto records = store->openRecordset();
    QCOMPARE(records->recordCount(), 60000);

    for (const char* suffix : {"", "-wal", "-shm"})
        QVERIFY(QFile::remove(path + QLatin1String(suffix)));
    int serial = 60000;
    records->append(record(++serial));
    QVERIFY2(store->displaced(), "the whole file was copied within one append");
    QCOMPARE(notices.count(), 0);
    int rounds = 0;
    while (store->displaced() && rounds < 1000) {
        records->append(record(++serial));
        store->followFile();
        ++rounds;
    }
    QVERIFY(!store->displaced());
    QCOMPARE(notices.count(), 1);
    records->append(record(++serial));
    QCOMPARE(records->recordCount(), serial);
    const QStringList stored = serialsIn(path);
    QCOMPARE(stored.size(), serial);
    QCOMPARE(stored.mid(60000), numbered(60001, serial));
    QCOMPARE(integrity(path), QStringLiteral("ok"));
}

// When nothing can be written where the file was (its folder is gone), the records stay
// in the file the store has open, appends go on into it, and the records are written back
// as soon as they can be.
void StoreFollowsFileTest::recordsWaitUntilTheyCanBeWrittenBack() {
    const QString folder = dir->filePath(QStringLiteral("station"));
    QVERIFY(QDir().mkpath(folder));
    const QString inFolder = folder + QStringLiteral("/brel.mdb");
    QSignalSpy notices(&StoreNotices::instance(), &StoreNotices::notice);
    auto store = LogStore::open(inFolder);
    auto records = store->openRecordset();
    for (int serial = 1; serial <= 5; ++serial)
        records->append(record(serial));

    QVERIFY(QDir(folder).removeRecursively());
    for (int serial = 6; serial <= 9; ++serial)
        records->append(record(serial));
    QCOMPARE(notices.count(), 1);
    const QString trouble = notices.takeFirst().at(0).toString();
    QVERIFY2(trouble.contains(QStringLiteral("cannot be written back yet")), qPrintable(trouble));
    QVERIFY(store->displaced());
    QCOMPARE(records->recordCount(), 9);

    // The folder is back: opening the path again (as delete all does) writes them back first.
    QVERIFY(QDir().mkpath(folder));
    auto reopened = LogStore::open(inFolder);
    QVERIFY(!store->displaced());
    QCOMPARE(notices.count(), 1);
    QVERIFY(notices.takeFirst().at(0).toString().contains(QStringLiteral("written back")));
    QCOMPARE(reopened->path(), inFolder);
    QCOMPARE(serialsIn(inFolder), numbered(1, 9));
}

// SQLite removes a file's log by name when the last connection to it closes. A connection
// left open on the old file must not take the new file's log with it when it closes (SQLite
// leaves the log of a file that has moved alone, which the store relies on).
void StoreFollowsFileTest::anotherConnectionToTheOldFileLeavesTheNewLogAlone() {
    auto store = LogStore::open(path);
    auto records = store->openRecordset();
    for (int serial = 1; serial <= 3; ++serial)
        records->append(record(serial));
    auto other = std::make_unique<sqlite::Connection>(path, sqlite::Connection::Mode::ReadWrite);
    {
        sqlite::Statement read = other->prepare("SELECT count(*) FROM log");
        QVERIFY(read.step());
    }

    for (const char* suffix : {"", "-wal", "-shm"})
        QVERIFY(QFile::remove(path + QLatin1String(suffix)));
    records->append(record(4));
    QVERIFY(!store->displaced());
    const FileIdentity newLog = FileIdentity::of(path + QStringLiteral("-wal"));
    QVERIFY(newLog.exists);

    other.reset();
    QCOMPARE(FileIdentity::of(path + QStringLiteral("-wal")), newLog);
    records->append(record(5));
    // A reader that comes now sees the last record, which is still only in the log.
    QCOMPARE(serialsIn(path), numbered(1, 5));
}

QTEST_GUILESS_MAIN(StoreFollowsFileTest)
#include "store_follows_file_test.moc"
