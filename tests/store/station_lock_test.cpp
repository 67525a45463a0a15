#include "model/StationModel.h"
#include "records/RecordLog.h"
#include "store/LogStore.h"
#include "store/RecordFile.h"
#include "store/Sqlite.h"
#include "store/StationLock.h"
#include "support/OpenFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

namespace {

std::int64_t ownProcess() {
    return std::int64_t(::getpid());
}

// Whether a descriptor of this process still leads to the file that was at path.
bool stillOpen(const QString& path) {
    const QStringList open = openFiles();
    return open.contains(path) || open.contains(path + QStringLiteral(" (deleted)"));
}

bool renameOver(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

// A running station marks its record file as its log, so that calvenor-log finds it
// whatever path it names the file by; an import keeps stations out while it writes. Each
// lock here is taken on a descriptor of its own, so they meet as two programs' locks do.
class StationLockTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void aStationsMarkNamesItsProcess();
    void importsAndStationsKeepEachOtherOut();
    void marksOfOneProcessEndWithTheLast();
    void sqliteLocksTheFileAsBefore();
    void aRemovedFileIsLetGoOnceNothingHoldsIt_data();
    void aRemovedFileIsLetGoOnceNothingHoldsIt();
    void theRecordLogMarksItsFileAndTheFileItMovesTo();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
};

void StationLockTest::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("brel.mdb"));
    LogStore::open(path);
}

void StationLockTest::aStationsMarkNamesItsProcess() {
    QVERIFY(!StationLock::holder(path));
    {
        const auto mark = StationLock::forStation(path);
        QVERIFY(mark);
        const std::optional<LockHolder> holder = StationLock::holder(path);
        QVERIFY(holder);
        QCOMPARE(holder->kind, LockHolder::Kind::Station);
        QCOMPARE(holder->pid, ownProcess());
        QCOMPARE(holder->text(), QStringLiteral("a running station (process %1) has it open as "
                                                "its log")
                                     .arg(ownProcess()));
        // Whatever path names the file.
        const QString link = dir->filePath(QStringLiteral("link.mdb"));
        QVERIFY(QFile::link(path, link));
        QCOMPARE(StationLock::holder(link)->pid, ownProcess());
        const QString hardLink = dir->filePath(QStringLiteral("hard.mdb"));
        QCOMPARE(
            ::link(QFile::encodeName(path).constData(), QFile::encodeName(hardLink).constData()),
            0);
        QCOMPARE(StationLock::holder(hardLink)->pid, ownProcess());
    }
    QVERIFY(!StationLock::holder(path));
    QVERIFY(!StationLock::holder(dir->filePath(QStringLiteral("missing.mdb"))));
    QVERIFY(!StationLock::holder(dir->path()));
}

void StationLockTest::importsAndStationsKeepEachOtherOut() {
    std::optional<LockHolder> heldBy;
    {
        const auto mark = StationLock::forStation(path);
        QVERIFY(!StationLock::forImport(path, heldBy));
        QVERIFY(heldBy);
        QCOMPARE(heldBy->kind, LockHolder::Kind::Station);
        QCOMPARE(heldBy->pid, ownProcess());
    }
    {
        const auto import = StationLock::forImport(path, heldBy);
        QVERIFY(import);
        QVERIFY(!heldBy);
        try {
            StationLock::forStation(path);
            QFAIL("a station marked a file an import writes");
        } catch (const StoreLocked& locked) {
            QVERIFY2(QString::fromUtf8(locked.what())
                         .contains(QStringLiteral("calvenor-log "
                                                  "import")),
                     locked.what());
        }
    }
    QVERIFY(StationLock::forStation(path));
}

void StationLockTest::marksOfOneProcessEndWithTheLast() {
    // Delete all opens the store again before the old one goes.
    auto first = StationLock::forStation(path);
    auto second = StationLock::forStation(path);
    first.reset();
    QCOMPARE(StationLock::holder(path)->pid, ownProcess());
    second.reset();
    QVERIFY(!StationLock::holder(path));
}

void StationLockTest::sqliteLocksTheFileAsBefore() {
    const auto mark = StationLock::forStation(path);
    sqlite::Connection one(path, sqlite::Connection::Mode::ReadWrite);
    sqlite::Connection other(path, sqlite::Connection::Mode::ReadWrite);
    other.setBusyTimeout(0);
    one.execute("BEGIN EXCLUSIVE");
    QVERIFY_THROWS_EXCEPTION(sqlite::Error, other.execute("BEGIN EXCLUSIVE"));
    one.execute("COMMIT");
    other.execute("BEGIN EXCLUSIVE");
    other.execute("COMMIT");
    // Looking at the file and letting go of a mark leave the connections' locks held.
    one.execute("BEGIN EXCLUSIVE");
    StationLock::holder(path);
    StationLock::forStation(path).reset();
    QVERIFY_THROWS_EXCEPTION(sqlite::Error, other.execute("BEGIN EXCLUSIVE"));
    one.execute("COMMIT");
}

void StationLockTest::aRemovedFileIsLetGoOnceNothingHoldsIt_data() {
    QTest::addColumn<bool>("import");
    QTest::addColumn<bool>("removedWhileHeld");
    QTest::newRow("a station's mark, let go, then the file removed") << false << false;
    QTest::newRow("the file removed under a station's mark") << false << true;
    QTest::newRow("an import's lock, let go, then the file removed") << true << false;
    QTest::newRow("the file removed under an import's lock") << true << true;
}

// Else a station that outlives the files removed from under it keeps their space taken.
void StationLockTest::aRemovedFileIsLetGoOnceNothingHoldsIt() {
    QFETCH(bool, import);
    QFETCH(bool, removedWhileHeld);
    const QString other = dir->filePath(QStringLiteral("other.mdb"));
    LogStore::open(other);
    const auto otherMark = StationLock::forStation(other);
    std::optional<LockHolder> heldBy;
    auto held = import ? StationLock::forImport(path, heldBy) : StationLock::forStation(path);
    QVERIFY(held);
    QVERIFY(stillOpen(path));
    if (removedWhileHeld) {
        QVERIFY(QFile::remove(path));
        QVERIFY2(stillOpen(path), "a file is kept while something holds it");
        held.reset();
    } else {
        held.reset();
        QVERIFY2(stillOpen(path), "a file still there keeps its descriptor");
        QVERIFY(QFile::remove(path));
        StationLock::holder(other);
    }
    QVERIFY(!stillOpen(path));
    // Other files keep theirs, and their locks.
    QVERIFY(stillOpen(other));
    QCOMPARE(StationLock::holder(other)->pid, ownProcess());
    // A new file at the path is a file of its own.
    LogStore::open(path);
    QVERIFY(!StationLock::holder(path));
    QVERIFY(StationLock::forStation(path));
}

void StationLockTest::theRecordLogMarksItsFileAndTheFileItMovesTo() {
    StationModel model;
    {
        RecordLog log(model, path);
        log.open();
        log.load();
        log.logFrame();
        QCOMPARE(StationLock::holder(path)->pid, ownProcess());
        log.deleteAll();
        QCOMPARE(StationLock::holder(path)->pid, ownProcess());

        // Another file put in the record file's place: the records are kept beside it, and
        // the mark goes with them.
        const QString other = dir->filePath(QStringLiteral("other.mdb"));
        LogStore::open(other);
        QVERIFY(renameOver(other, path));
        log.logFrame();
        const QString kept = log.store().path();
        QVERIFY(kept != path);
        QCOMPARE(StationLock::holder(kept)->pid, ownProcess());
        QVERIFY(!StationLock::holder(path));
    }
    QVERIFY(!StationLock::holder(path));
    RecordFile::movedTo(path, path);
}

QTEST_GUILESS_MAIN(StationLockTest)
#include "station_lock_test.moc"
