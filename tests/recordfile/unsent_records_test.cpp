#include "RecordFiles.h"
#include "recordfile/Import.h"
#include "recordfile/Prune.h"
#include "remote/Backlog.h"
#include "store/LogStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using recordfiles::berlin;

namespace {

std::vector<std::int64_t> rowids(const std::vector<BacklogRecord>& batch) {
    std::vector<std::int64_t> found;
    for (const BacklogRecord& record : batch)
        found.push_back(record.position.rowid);
    return found;
}

BacklogPosition at(Backlog& backlog, std::int64_t rowid) {
    for (const BacklogRecord& record : backlog.read({}, 100000))
        if (record.position.rowid == rowid)
            return record.position;
    return {};
}

std::int64_t before(const QString& text) {
    return *TimeArgument::parse(text, TimeArgument::Edge::Start, berlin());
}

} // namespace

// The tool's writes beside what remote logging has still to publish (remote/Backlog):
// imported records are history and never published as live ones, and prune removes no
// record the broker has not acknowledged unless it is told to.
class UnsentRecordsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void importedRecordsAreNeverPublished_data();
    void importedRecordsAreNeverPublished();
    void pruneKeepsWhatTheBrokerHasNotAcknowledged_data();
    void pruneKeepsWhatTheBrokerHasNotAcknowledged();

private:
    // Logs records a minute apart from 2026-12-22 10:00 (+01:00), as the station does.
    void log(int records);
    QString path() const { return dir_->filePath(QStringLiteral("brel.mdb")); }
    std::unique_ptr<QTemporaryDir> dir_;
    std::shared_ptr<LogStore> store_;
    std::shared_ptr<LogRecordset> records_;
    int serial_ = 0;
};

void UnsentRecordsTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    store_ = LogStore::open(path());
    records_ = store_->openRecordset();
    serial_ = 0;
}

void UnsentRecordsTest::cleanup() {
    records_.reset();
    store_.reset();
    dir_.reset();
}

void UnsentRecordsTest::log(int records) {
    const QDateTime first(QDate(2026, 12, 22), QTime(10, 0), Qt::OffsetFromUTC, 3600);
    for (int i = 0; i < records; ++i) {
        LogRecord record;
        record.timeAndDate = first.addSecs(60 * serial_);
        record.srNo = QString::number(++serial_);
        records_->append(record);
    }
}

void UnsentRecordsTest::importedRecordsAreNeverPublished_data() {
    QTest::addColumn<bool>("lastRecordsRemoved"); // the backlog's range ends beyond them
    QTest::newRow("the range a killed station left open") << false;
    QTest::newRow("a range ending beyond the last record") << true;
}

void UnsentRecordsTest::importedRecordsAreNeverPublished() {
    QFETCH(bool, lastRecordsRemoved);
    {
        // Publishing on, the broker away: five records wait, and the station is killed.
        Backlog backlog(path());
        backlog.openRange();
        log(5);
        backlog.acknowledge(at(backlog, 2));
        if (lastRecordsRemoved) {
            backlog.closeRange();
            // Gone without their range: the next records take their rowids again.
            recordfiles::execute(path(), {QStringLiteral("DELETE FROM log WHERE rowid >= 4")});
        }
    }
    records_.reset();
    store_.reset();
    const std::vector<std::int64_t> waiting =
        lastRecordsRemoved ? std::vector<std::int64_t>{3} : std::vector<std::int64_t>{3, 4, 5};

    const QString csv = dir_->filePath(QStringLiteral("old.csv"));
    {
        QFile file(csv);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Sr No,TimeAndDate,Temp1,Temp2,Temp3,Temp4,Temp5,Temp6,Temp7,Temp8\n");
        for (int n = 1; n <= 1000; ++n)
            file.write(QByteArray::number(n) + ",2025-01-01 00:00:00,1,2,3,4,5,6,7,8\n");
    }
    QCOMPARE(Import::run(path(), csv, {}, berlin()).imported, 1000);

    // The station starts again and publishing is turned on once more.
    Backlog::closeLeftOpen(path(), 1000);
    store_ = LogStore::open(path());
    records_ = store_->openRecordset();
    Backlog backlog(path());
    QCOMPARE(rowids(backlog.read({}, 100000)), waiting);
    backlog.openRange();
    log(2);
    // Only the station's own records are published: those that waited, and the two new.
    std::vector<std::int64_t> published = waiting;
    const std::int64_t last =
        recordfiles::scalar(path(), QStringLiteral("SELECT max(rowid) FROM log")).toLongLong();
    QCOMPARE(last, std::int64_t(waiting.back() + 1000 + 2));
    published.push_back(last - 1);
    published.push_back(last);
    QCOMPARE(rowids(backlog.read({}, 100000)), published);
    QCOMPARE(backlog.pending(), std::int64_t(published.size()));
}

void UnsentRecordsTest::pruneKeepsWhatTheBrokerHasNotAcknowledged_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("removeUnsent");
    QTest::addColumn<int>("unsentBefore"); // refused: this many wait for the broker
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("unsentRemoved");

    // Ten records from 10:00 to 10:09; the broker has acknowledged the first four.
    QTest::newRow("all of them") << "2030-01-01" << false << 6 << 0 << 0;
    QTest::newRow("some waiting among them") << "2026-12-22T10:07" << false << 3 << 0 << 0;
    QTest::newRow("only acknowledged ones") << "2026-12-22T10:04" << false << 0 << 4 << 0;
    QTest::newRow("all of them, with --unsent") << "2030-01-01" << true << 0 << 10 << 6;
    QTest::newRow("acknowledged ones, with --unsent") << "2026-12-22T10:02" << true << 0 << 2 << 0;
}

void UnsentRecordsTest::pruneKeepsWhatTheBrokerHasNotAcknowledged() {
    QFETCH(QString, before);
    QFETCH(bool, removeUnsent);
    QFETCH(int, unsentBefore);
    QFETCH(int, removed);
    QFETCH(int, unsentRemoved);
    {
        Backlog backlog(path());
        backlog.openRange();
        log(10);
        backlog.acknowledge(at(backlog, 4));
    }
    const QString backup = dir_->filePath(QStringLiteral("backup.mdb"));
    const PruneResult result =
        Prune::run(path(), ::before(before), backup, nullptr, nullptr, Prune::defaultBatch,
                   removeUnsent ? Prune::Unsent::Remove : Prune::Unsent::Keep);
    QCOMPARE(result.unsentBefore, unsentBefore);
    QCOMPARE(result.removed, removed);
    QCOMPARE(result.unsentRemoved, unsentRemoved);
    QCOMPARE(result.backupComplete, unsentBefore == 0);
    QCOMPARE(QFile::exists(backup), unsentBefore == 0);
    QCOMPARE(store_->count(), 10 - removed);
    Backlog backlog(path());
    QCOMPARE(backlog.pending(), std::int64_t(6 - unsentRemoved));
}

QTEST_GUILESS_MAIN(UnsentRecordsTest)
#include "unsent_records_test.moc"
