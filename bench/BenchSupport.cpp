/*
 * Builds the record files the benchmarks start from and reads memory figures for the running
 * process. A fixture is requested by record count; buildFixture either returns the file already on
 * disk or runs a fill function on a temporary name, folds the write-ahead log in and renames the
 * result. Fixtures and scratch folders sit side by side under one compiled-in folder. Process
 * memory comes from /proc/self/status, heap figures from the allocator and SQLite.
 */
#include "bench/BenchSupport.h"

#include "store/LogStore.h"
#include "store/RecordText.h"
#include "store/Sqlite.h"
#include "trend/TrendSummary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTextStream>
#include <cmath>
#include <functional>
#include <malloc.h>
#include <sqlite3.h>

namespace {

QString benchFolder() {
    return QStringLiteral(CALVENOR_BENCH_FOLDER);
}

void fill(LogStore& store, std::int64_t records) {
    sqlite::Connection& db = store.connection();
    // One transaction spans all the inserts, so the disk is not synced once per record.
    sqlite::Transaction transaction(db);
    sqlite::Statement insert = db.prepare(
        "INSERT INTO log (\"Sr No\", TimeAndDate, Temp1, Temp2, Temp3, Temp4, Temp5, Temp6, "
        "Temp7, Temp8) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    const QString timeAndDate = QStringLiteral("2026-12-22 10:33:01+01:00");
    for (std::int64_t serial = 1; serial <= records; ++serial) {
        insert.bind(1, QString::number(serial));
        insert.bind(2, timeAndDate);
        // Values cycle through 20.0 to 44.75 in quarter steps, each channel one step ahead of the
        // one before: record 1 gives 20.25, 20.5 and so on.
        for (int k = 0; k < 8; ++k)
            insert.bind(3 + k, 20.0 + double((serial + k) % 100) / 4);
        insert.run();
    }
    // The commit must come first, since SQLite refuses a checkpoint while this connection's write
    // transaction is open.
    transaction.commit();
    // Everything in the main file, so every run opens the same file with no log to replay.
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

void fillForGraph(LogStore& store, std::int64_t records) {
    sqlite::Connection& db = store.connection();
    sqlite::Transaction transaction(db);
    sqlite::Statement insert = db.prepare(
        "INSERT INTO log (\"Sr No\", TimeAndDate, Temp1, Temp2, Temp3, Temp4, Temp5, Temp6, "
        "Temp7, Temp8) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    const QDateTime start =
        QDateTime::fromString(QStringLiteral("2026-01-05T06:00:00+01:00"), Qt::ISODate);
    std::int64_t offset = 0;
    for (std::int64_t serial = 1; serial <= records; ++serial) {
        if (serial % 500000 == 0)
            offset += 3600;
        if (serial == records * 7 / 10)
            offset -= 3600;
        insert.bind(1, QString::number(serial));
        // The offset advances after use, so consecutive records normally lie one second apart.
        insert.bind(2, storedDateTime(start.addSecs(offset++)));
        // Each channel swings 3 either side of its own base (25, 35, up to 95) with a ripple of 0
        // to 0.3, so the curves never overlap: channel 0 stays within 22 to 28.3.
        for (int k = 0; k < 8; ++k)
            insert.bind(3 + k, 25.0 + 10 * k + 3 * std::sin(double(serial) / (600 + 97 * k)) +
                                   double((serial * (k + 3)) % 7) / 20);
        insert.run();
    }
    transaction.commit();
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

// "VmHWM:     1234 kB" and the like.
std::int64_t statusBytes(const QString& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    QTextStream lines(&status);
    const QString prefix = field + QLatin1Char(':');
    // A null string marks the end of the file; a blank line is empty but not null, so it does not
    // stop the search.
    for (QString line = lines.readLine(); !line.isNull(); line = lines.readLine()) {
        // "VmHWM:     1234 kB" is cut to "1234" and gives 1263616 bytes.
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().section(QLatin1Char(' '), 0, 0).toLongLong() *
                   1024;
    }
    return -1;
}

} // namespace

QString fixturePath(std::int64_t records) {
    return benchFolder() + QStringLiteral("/fixtures/store-%1.mdb").arg(records);
}

// A fixture at path, built once by `build` under another name and renamed when complete,
// so an interrupted build is never taken for a fixture. The built file's log is emptied
// into it first, so it is one file.
static QString buildFixture(const QString& path, const std::function<void(const QString&)>& build) {
    QDir().mkpath(QFileInfo(path).path());
    // Existence is the only test, so after changing a fill function the old fixtures must be
    // deleted by hand.
    if (QFile::exists(path))
        return path;
    const QString building = path + QStringLiteral(".building");
    // SQLite pairs side files with a database by name, so leftovers of an interrupted build must
    // go too.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(building + suffix);
    build(building);
    {
        // The inner scope closes this connection before the side files are removed.
        sqlite::Connection db(building, sqlite::Connection::Mode::ReadWrite);
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    QFile::remove(building + QStringLiteral("-wal"));
    QFile::remove(building + QStringLiteral("-shm"));
    QFile::rename(building, path);
    return path;
}

QString fixtureStore(std::int64_t records) {
    return buildFixture(fixturePath(records), [records](const QString& building) {
        fill(*LogStore::open(building), records);
    });
}

QString graphFixtureStore(std::int64_t records) {
    return buildFixture(benchFolder() + QStringLiteral("/fixtures/graph-%1.mdb").arg(records),
                        [records](const QString& building) {
                            fillForGraph(*LogStore::open(building), records);
                            // Runs after the fill because the summary is built from the committed
                            // records.
                            TrendBuilder::buildNow(building);
                        });
}

QString scratchFolder(const QString& name) {
    QDir folder(benchFolder() + QStringLiteral("/scratch/") + name);
    // Whatever an earlier run left under this name is deleted, so paths from a previous call with
    // it become invalid.
    folder.removeRecursively();
    QDir().mkpath(folder.path());
    return folder.path();
}

QString fileSystemOf(const QString& path) {
    return QString::fromLatin1(QStorageInfo(path).fileSystemType());
}

std::int64_t residentBytes() {
    return statusBytes(QStringLiteral("VmRSS"));
}

std::int64_t peakResidentBytes() {
    return statusBytes(QStringLiteral("VmHWM"));
}

std::int64_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    // Large blocks that malloc maps separately are counted only in hblkhd, hence the sum.
    return std::int64_t(info.uordblks + info.hblkhd);
}

std::int64_t sqliteHeapInUse() {
    return sqlite3_memory_used();
}
