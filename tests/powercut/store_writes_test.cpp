// What the record file is written and synced for each record, counted by the VFS shim,
// for each kind of station: no record is acknowledged before the write-ahead log that holds
// it has been synced, and a commit writes few pages. The figures are printed
// (bench/store_writes_bench gives them for long runs).
#include "support/LoggingStation.h"
#include "support/VfsShim.h"

#include <QTemporaryDir>
#include <QTest>

class StoreWritesTest : public QObject {
    Q_OBJECT
private slots:
    void everyRecordIsSyncedBeforeItIsAcknowledged_data();
    void everyRecordIsSyncedBeforeItIsAcknowledged();
};

void StoreWritesTest::everyRecordIsSyncedBeforeItIsAcknowledged_data() {
    QTest::addColumn<LoggingStation::Beside>("beside");
    QTest::addColumn<int>("changeEvery"); // frames between the lamp and heater changes
    // The pages of the log a commit writes on average, at most: the record's page, the
    // history's page when a lamp or heater changed, and now and then the pages of closed
    // summary buckets and of the history by time. The tally's page is not one of them.
    QTest::addColumn<double>("mostPages");
    QTest::newRow("records only") << LoggingStation::Beside::Nothing << 1 << 1.1;
    QTest::newRow("as the station logs, a change every frame")
        << LoggingStation::Beside::Derived << 1 << 2.4;
    QTest::newRow("as the station logs, a change every fifth frame")
        << LoggingStation::Beside::Derived << 5 << 1.5;
    QTest::newRow("while publishing") << LoggingStation::Beside::Publishing << 1 << 2.45;
}

void StoreWritesTest::everyRecordIsSyncedBeforeItIsAcknowledged() {
    QFETCH(LoggingStation::Beside, beside);
    QFETCH(int, changeEvery);
    QFETCH(double, mostPages);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    VfsShim vfs;
    LoggingStation station(dir.filePath(QStringLiteral("brel.mdb")), beside, changeEvery);
    station.open();
    vfs.resetCounts();

    // Past several checkpoints, the summary's first buckets of two levels, and the
    // history by time taking its rows.
    constexpr int records = 600;
    for (int record = 1; record <= records; ++record) {
        const VfsShim::Counts before = vfs.counts(VfsShim::Kind::Wal);
        station.logFrame();
        const VfsShim::Counts after = vfs.counts(VfsShim::Kind::Wal);
        QVERIFY2(after.pages > before.pages && after.syncs > before.syncs,
                 qPrintable(
                     QStringLiteral("record %1 came back before its log was synced").arg(record)));
    }

    const VfsShim::Counts log = vfs.counts(VfsShim::Kind::Wal);
    const VfsShim::Counts file = vfs.counts(VfsShim::Kind::Database);
    const double pages = double(log.pages) / records;
    qInfo("%d records: %.2f log pages a commit, %.2f database pages and %.3f syncs a record "
          "(%.3f of the log, %.3f of the database), largest log %lld bytes",
          records, pages, double(file.pages) / records, double(log.syncs + file.syncs) / records,
          double(log.syncs) / records, double(file.syncs) / records,
          static_cast<long long>(log.largest));
    QVERIFY2(pages <= mostPages, qPrintable(QStringLiteral("%1 pages a commit").arg(pages)));
}

QTEST_GUILESS_MAIN(StoreWritesTest)
#include "store_writes_test.moc"
