// The VFS shim on plain SQLite: what it holds until a sync, what a cut keeps and tears,
// and what it counts. A shim that kept unsynced data through a cut would let every power
// cut test pass, so these check the disk itself, read past SQLite.
#include "store/Sqlite.h"
#include "support/VfsShim.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

namespace {

QByteArray onDisk(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The main file of a connection, for writing to it as SQLite's pager would.
sqlite3_file* mainFile(sqlite::Connection& db) {
    sqlite3_file* file = nullptr;
    sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file);
    return file;
}

int write(sqlite3_file* file, const QByteArray& bytes, qint64 offset) {
    return file->pMethods->xWrite(file, bytes.constData(), int(bytes.size()), offset);
}

QByteArray read(sqlite3_file* file, qint64 offset, int amount) {
    QByteArray bytes(amount, '?');
    const int rc = file->pMethods->xRead(file, bytes.data(), amount, offset);
    return rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ ? bytes : QByteArray();
}

qint64 sizeOf(sqlite3_file* file) {
    sqlite3_int64 size = -1;
    file->pMethods->xFileSize(file, &size);
    return size;
}

QStringList values(sqlite::Connection& db) {
    QStringList found;
    sqlite::Statement rows = db.prepare("SELECT v FROM t ORDER BY rowid");
    while (rows.step())
        found << rows.text(0);
    return found;
}

QString integrity(sqlite::Connection& db) {
    sqlite::Statement check = db.prepare("PRAGMA integrity_check");
    return check.step() ? check.text(0) : QString();
}

void insert(sqlite::Connection& db, const QString& value) {
    sqlite::Statement add = db.prepare("INSERT INTO t (v) VALUES (?1)");
    add.bind(1, value);
    add.run();
}

} // namespace

class VfsShimTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void writesReachTheDiskOnlyWhenSynced();
    void truncationsWaitForTheSyncToo();
    void aCutLosesWhatWasNotSyncedAndKeepsWhatWas_data();
    void aCutLosesWhatWasNotSyncedAndKeepsWhatWas();
    void theWriteAtTheCutReachesTheDiskTorn_data();
    void theWriteAtTheCutReachesTheDiskTorn();
    void theCutComesAtTheNumberedWrite();
    void everythingFailsUntilThePowerIsBack();
    void countsWhatEachFileIsWrittenAndSynced();

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<VfsShim> vfs;
    QString path;
};

void VfsShimTest::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("shim.db"));
    vfs = std::make_unique<VfsShim>();
}

void VfsShimTest::cleanup() {
    vfs.reset();
}

void VfsShimTest::writesReachTheDiskOnlyWhenSynced() {
    sqlite::Connection db(path, sqlite::Connection::Mode::ReadWriteCreate);
    sqlite3_file* file = mainFile(db);
    QVERIFY(file != nullptr);
    QCOMPARE(write(file, QByteArray(4096, 'a'), 0), SQLITE_OK);
    QCOMPARE(write(file, QByteArray(100, 'b'), 5000), SQLITE_OK);

    // The process sees what it wrote; the disk does not have it yet.
    QCOMPARE(sizeOf(file), 5100);
    QCOMPARE(read(file, 4090, 20), QByteArray(6, 'a') + QByteArray(14, '\0'));
    QCOMPARE(read(file, 4990, 20), QByteArray(10, '\0') + QByteArray(10, 'b'));
    QCOMPARE(QFileInfo(path).size(), 0);

    QCOMPARE(file->pMethods->xSync(file, SQLITE_SYNC_NORMAL), SQLITE_OK);
    QCOMPARE(onDisk(path), QByteArray(4096, 'a') + QByteArray(904, '\0') + QByteArray(100, 'b'));
}

void VfsShimTest::truncationsWaitForTheSyncToo() {
    sqlite::Connection db(path, sqlite::Connection::Mode::ReadWriteCreate);
    sqlite3_file* file = mainFile(db);
    QCOMPARE(write(file, QByteArray(12288, 'o'), 0), SQLITE_OK);
    QCOMPARE(file->pMethods->xSync(file, SQLITE_SYNC_NORMAL), SQLITE_OK);

    // Cut short, then written beyond the cut: what lay between reads as zero, not as the
    // bytes the disk still has there.
    QCOMPARE(file->pMethods->xTruncate(file, 100), SQLITE_OK);
    QCOMPARE(write(file, QByteArray(10, 'n'), 9000), SQLITE_OK);
    const QByteArray seen = QByteArray(100, 'o') + QByteArray(8900, '\0') + QByteArray(10, 'n');
    QCOMPARE(sizeOf(file), 9010);
    QCOMPARE(read(file, 0, 9010), seen);
    QCOMPARE(onDisk(path), QByteArray(12288, 'o'));

    QCOMPARE(file->pMethods->xSync(file, SQLITE_SYNC_NORMAL), SQLITE_OK);
    QCOMPARE(onDisk(path), seen);
}

void VfsShimTest::aCutLosesWhatWasNotSyncedAndKeepsWhatWas_data() {
    QTest::addColumn<QByteArray>("journalMode");
    QTest::newRow("write-ahead log") << QByteArray("WAL");
    QTest::newRow("rollback journal") << QByteArray("DELETE");
    QTest::newRow("journal kept") << QByteArray("PERSIST");
}

void VfsShimTest::aCutLosesWhatWasNotSyncedAndKeepsWhatWas() {
    QFETCH(QByteArray, journalMode);
    {
        sqlite::Connection db(path, sqlite::Connection::Mode::ReadWriteCreate);
        db.execute("PRAGMA journal_mode = " + journalMode);
        db.execute("PRAGMA synchronous = FULL");
        db.execute("CREATE TABLE t (v TEXT)");
        for (const char* value : {"synced 1", "synced 2", "synced 3"})
            insert(db, QString::fromLatin1(value));
        // Committed, but left to the system's cache.
        db.execute("PRAGMA synchronous = OFF");
        for (const char* value : {"held 1", "held 2"})
            insert(db, QString::fromLatin1(value));

        // Every connection of the process reads what is held, as from a page cache.
        sqlite::Connection other(path, sqlite::Connection::Mode::ReadOnly);
        QCOMPARE(values(other),
                 (QStringList{"synced 1", "synced 2", "synced 3", "held 1", "held 2"}));
        vfs->cutNow();
    }
    QVERIFY(vfs->restart());

    sqlite::Connection db(path, sqlite::Connection::Mode::ReadWrite);
    QCOMPARE(integrity(db), QStringLiteral("ok"));
    QCOMPARE(values(db), (QStringList{"synced 1", "synced 2", "synced 3"}));
}

void VfsShimTest::theWriteAtTheCutReachesTheDiskTorn_data() {
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<int>("amount");
    QTest::addColumn<int>("reached"); // bytes of the write on the disk after the cut
    // All but the write's part of its last sector lands, and half of that part.
    QTest::newRow("a page") << qint64(4096) << 4096 << 3840;
    QTest::newRow("one sector") << qint64(512) << 512 << 256;
    QTest::newRow("a frame header") << qint64(32) << 24 << 12;
    QTest::newRow("a page after a frame header") << qint64(4152) << 4096 << 4040 + 28;
    QTest::newRow("beyond the end") << qint64(20000) << 1000 << 992 + 4;
}

void VfsShimTest::theWriteAtTheCutReachesTheDiskTorn() {
    QFETCH(qint64, offset);
    QFETCH(int, amount);
    QFETCH(int, reached);
    const QByteArray synced(16384, 'o');
    {
        sqlite::Connection db(path, sqlite::Connection::Mode::ReadWriteCreate);
        sqlite3_file* file = mainFile(db);
        QCOMPARE(write(file, synced, 0), SQLITE_OK);
        QCOMPARE(file->pMethods->xSync(file, SQLITE_SYNC_NORMAL), SQLITE_OK);
        QCOMPARE(write(file, QByteArray(300, 'x'), 0), SQLITE_OK);

        vfs->cutAt([&](const VfsShim::Write& write) {
            return write.kind == VfsShim::Kind::Database && write.offset == offset;
        });
        QCOMPARE(write(file, QByteArray(amount, 'n'), offset), SQLITE_IOERR_WRITE);
        QVERIFY(vfs->isCut());
        const std::optional<VfsShim::Write> cut = vfs->cutWrite();
        QVERIFY(cut.has_value());
        QCOMPARE(cut->offset, offset);
        QCOMPARE(cut->amount, amount);
        QCOMPARE(cut->number, 1);
    }
    QVERIFY(vfs->restart());

    // The earlier write that was not synced is gone; the cut one reached the disk up to
    // the middle of its last sector.
    QByteArray expected = synced;
    if (offset > expected.size())
        expected.append(QByteArray(int(offset) - int(expected.size()), '\0'));
    const QByteArray landed(reached, 'n');
    expected.replace(int(offset), std::min<int>(reached, int(expected.size() - offset)), landed);
    QCOMPARE(onDisk(path), expected);
}

void VfsShimTest::theCutComesAtTheNumberedWrite() {
    sqlite::Connection db(path, sqlite::Connection::Mode::ReadWriteCreate);
    sqlite3_file* file = mainFile(db);
    vfs->cutAtWrite(3);
    QCOMPARE(write(file, QByteArray(10, '1'), 0), SQLITE_OK);
    QCOMPARE(write(file, QByteArray(10, '2'), 10), SQLITE_OK);
    QVERIFY(!vfs->isCut());
    QCOMPARE(write(file, QByteArray(10, '3'), 20), SQLITE_IOERR_WRITE);
    QVERIFY(vfs->isCut());
    QCOMPARE(vfs->cutWrite()->number, 3);
    QCOMPARE(vfs->cutWrite()->offset, 20);
    QCOMPARE(QString::fromStdString(vfs->cutWrite()->path), QFileInfo(path).absoluteFilePath());
}

void VfsShimTest::everythingFailsUntilThePowerIsBack() {
    auto db = std::make_unique<sqlite::Connection>(path, sqlite::Connection::Mode::ReadWriteCreate);
    db->execute("PRAGMA journal_mode = WAL");
    db->execute("CREATE TABLE t (v TEXT)");
    insert(*db, QStringLiteral("before"));
    vfs->cutNow();

    QVERIFY_THROWS_EXCEPTION(sqlite::Error, insert(*db, QStringLiteral("after")));
    QVERIFY_THROWS_EXCEPTION(sqlite::Error, values(*db));
    QVERIFY_THROWS_EXCEPTION(sqlite::Error,
                             sqlite::Connection(dir->filePath(QStringLiteral("other.db")),
                                                sqlite::Connection::Mode::ReadWriteCreate));
    QVERIFY(!vfs->restart());
    db.reset();
    QCOMPARE(vfs->openFiles(), 0);
    QVERIFY(vfs->restart());

    sqlite::Connection again(path, sqlite::Connection::Mode::ReadWrite);
    QCOMPARE(values(again), QStringList{"before"});
    insert(again, QStringLiteral("after"));
    QCOMPARE(values(again), (QStringList{"before", "after"}));
}

void VfsShimTest::countsWhatEachFileIsWrittenAndSynced() {
    sqlite::Connection db(path, sqlite::Connection::Mode::ReadWriteCreate);
    db.execute("PRAGMA journal_mode = WAL");
    db.execute("PRAGMA synchronous = FULL");
    db.execute("PRAGMA wal_autocheckpoint = 0");
    db.execute("CREATE TABLE t (v TEXT)");
    insert(db, QStringLiteral("first"));
    vfs->resetCounts();

    // A short row changes one page: each commit is one frame (its header, then its page)
    // and one sync of the log, and leaves the database file alone.
    constexpr int commits = 10;
    for (int n = 0; n < commits; ++n)
        insert(db, QStringLiteral("row %1").arg(n));
    const VfsShim::Counts log = vfs->counts(VfsShim::Kind::Wal);
    QCOMPARE(log.writes, 2 * commits);
    QCOMPARE(log.pages, commits);
    QCOMPARE(log.syncs, commits);
    QCOMPARE(vfs->counts(VfsShim::Kind::Database).writes, 0);
    QVERIFY(vfs->counts(VfsShim::Kind::Index).barriers > 0);

    // A checkpoint writes each page once, however many frames hold it, and syncs the file.
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    const VfsShim::Counts file = vfs->counts(VfsShim::Kind::Database);
    sqlite::Statement pages = db.prepare("PRAGMA page_count");
    QVERIFY(pages.step());
    QCOMPARE(file.pages, pages.integer(0));
    QVERIFY(file.syncs >= 1);
    QCOMPARE(onDisk(path).size(), pages.integer(0) * 4096);
}

QTEST_GUILESS_MAIN(VfsShimTest)
#include "vfs_shim_test.moc"
