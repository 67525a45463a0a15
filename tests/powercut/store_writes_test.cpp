// What the record file is written and synced for each record, counted by the VFS shim.
// The figures are printed (bench/store_writes_bench gives them for long runs); what is
// checked is the floor of durability: no record is acknowledged before the write-ahead
// log that holds it has been synced.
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
    QTest::newRow("records only") << LoggingStation::Beside::Nothing;
    QTest::newRow("as the station logs") << LoggingStation::Beside::Derived;
    QTest::newRow("while publishing") << LoggingStation::Beside::Publishing;
}

void StoreWritesTest::everyRecordIsSyncedBeforeItIsAcknowledged() {
    QFETCH(LoggingStation::Beside, beside);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    VfsShim vfs;
    LoggingStation station(dir.filePath(QStringLiteral("brel.mdb")), beside);
    station.open();
    vfs.resetCounts();

    // Past several checkpoints and the summary's first buckets of two levels.
    constexpr int records = 400;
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
    qInfo("%d records: %.2f log pages a commit, %.2f database pages and %.3f syncs a record "
          "(%.3f of the log, %.3f of the database), largest log %lld bytes",
          records, double(log.pages) / records, double(file.pages) / records,
          double(log.syncs + file.syncs) / records, double(log.syncs) / records,
          double(file.syncs) / records, static_cast<long long>(log.largest));
}

QTEST_GUILESS_MAIN(StoreWritesTest)
#include "store_writes_test.moc"
