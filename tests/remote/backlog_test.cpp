/*
 * Checks the backlog against a real record file: a Backlog opens and closes ranges while the tests
 * append records through the store, and what read() returns is mostly compared by rowid. Backlog
 * and store meet in the file, which each is given by its path. Positions come from read() and go
 * back into acknowledge() or the next read(). Rowids start at 1 in each test's new file, so the
 * expected numbers follow from counting the appends.
 */
#include "remote/Backlog.h"
#include "store/LogStore.h"
#include "store/RecordFile.h"
#include "store/RecordText.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The records still to publish, kept in the record file as ranges of rowids.
namespace {

std::vector<std::int64_t> rowids(const std::vector<BacklogRecord>& batch) {
    std::vector<std::int64_t> found;
    for (const BacklogRecord& record : batch)
        found.push_back(record.position.rowid);
    return found;
}

// The position of the record with this rowid, as read.
BacklogPosition at(Backlog& backlog, std::int64_t rowid) {
    // A rowid that is not pending gives the default position, from which read() starts at the
    // beginning.
    for (const BacklogRecord& record : backlog.read({}, 1000))
        if (record.position.rowid == rowid)
            return record.position;
    return {};
}

std::vector<std::int64_t> numbers(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> found;
    for (std::int64_t n = from; n <= to; ++n)
        found.push_back(n);
    return found;
}

} // namespace

class BacklogTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs init() before and cleanup() after each test, so each has a folder, a store and
    // numbering of its own.
    void init();
    void cleanup();
    void onlyRecordsLoggedWhileOpenArePublished();
    void acknowledgingMovesTheRangesOn();
    void readsInBatchesFromWhereItLeftOff();
    void recordsAreReadAsStored();
    void recordsFromBeforeTheMillisecondsAreCountedWithinTheirSecond();
    void deleteAllEmptiesTheBacklog();
    void acknowledgementsFromBeforeDeleteAllChangeNothing();
    void rangeLeftOpenByAKilledStationIsClosed();
    void followsTheRecordsToAnotherFile();
    void neverCreatesTheRecordFile();

private:
    void append(int records);
    QString path() const { return dir_->filePath(QStringLiteral("brel.mdb")); }
    std::unique_ptr<QTemporaryDir> dir_;
    std::shared_ptr<LogStore> store_;
    std::shared_ptr<LogRecordset> records_;
    int serial_ = 0;
};

void BacklogTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    store_ = LogStore::open(path());
    records_ = store_->openRecordset();
    serial_ = 0;
}

void BacklogTest::cleanup() {
    // The recordset and the store go before the folder, which is deleted with the file in it.
    records_.reset();
    store_.reset();
    dir_.reset();
}

void BacklogTest::append(int records) {
    for (int i = 0; i < records; ++i) {
        LogRecord record;
        record.srNo = QString::number(++serial_);
        record.timeAndDate = QDateTime::currentDateTime();
        record.temps = {double(serial_), 1, 2, 3, 4, 5, 6, -7.25};
        records_->append(record);
    }
}

void BacklogTest::onlyRecordsLoggedWhileOpenArePublished() {
    Backlog backlog(path());
    append(2);
    backlog.openRange();
    append(3);
    backlog.closeRange();
    append(2);
    backlog.openRange();
    backlog.openRange(); // already open: nothing changes
    append(1);
    // Records 1 and 2 came before the first range, 6 and 7 between the two, which leaves 3 to 5
    // and 8.
    QCOMPARE(rowids(backlog.read({}, 100)), (std::vector<std::int64_t>{3, 4, 5, 8}));
    QCOMPARE(backlog.pending(), std::int64_t(4));
    QCOMPARE(backlog.lastToPublish().rowid, std::int64_t(8));
    // false leaves out the range still open, so the answer is 5, the end of the closed one.
    QCOMPARE(backlog.lastToPublish(false).rowid, std::int64_t(5));
    // An open range takes in every record appended, by whoever.
    append(2);
    QCOMPARE(rowids(backlog.read(at(backlog, 8), 100)), (std::vector<std::int64_t>{9, 10}));
}

void BacklogTest::acknowledgingMovesTheRangesOn() {
    Backlog backlog(path());
    backlog.openRange();
    append(3);
    backlog.closeRange();
    append(1);
    backlog.openRange();
    append(3);
    // The ranges are 1 to 3 and, still open, 5 to 7; record 4 was logged between them.
    // Acknowledging 2 covers 1 as well.
    backlog.acknowledge(at(backlog, 2));
    QCOMPARE(rowids(backlog.read({}, 100)), (std::vector<std::int64_t>{3, 5, 6, 7}));
    // Record 3 goes with 5: an acknowledgement in the later range settles the earlier one too.
    backlog.acknowledge(at(backlog, 5));
    QCOMPARE(rowids(backlog.read({}, 100)), (std::vector<std::int64_t>{6, 7}));
    // The closed range is gone once its records are acknowledged; the open one stays.
    sqlite::Connection db(path(), sqlite::Connection::Mode::ReadWrite);
    // An open range has NULL in last, so a count of 1 and a maximum of 1 mean that one range is
    // left and it is the open one.
    sqlite::Statement ranges = db.prepare("SELECT count(*), max(last IS NULL) FROM remote_backlog");
    QVERIFY(ranges.step());
    QCOMPARE(ranges.integer(0), std::int64_t(1));
    QCOMPARE(ranges.integer(1), std::int64_t(1));
    ranges.reset();
    backlog.acknowledge(at(backlog, 7));
    QCOMPARE(backlog.pending(), std::int64_t(0));
    // With nothing pending the open range still takes in what comes next, here record 8.
    append(1);
    QCOMPARE(rowids(backlog.read({}, 100)), (std::vector<std::int64_t>{8}));
}

void BacklogTest::readsInBatchesFromWhereItLeftOff() {
    Backlog backlog(path());
    backlog.openRange();
    append(10);
    backlog.closeRange();
    append(5);
    backlog.openRange();
    append(10);
    std::vector<std::int64_t> all;
    BacklogPosition after;
    for (;;) {
        // The ranges hold 1 to 10 and 16 to 25. As 10 is no multiple of 4, full batches do not end
        // where the first range does; joined, they must neither skip nor repeat a record there.
        const std::vector<BacklogRecord> batch = backlog.read(after, 4);
        QVERIFY(batch.size() <= 4);
        if (batch.empty())
            break;
        for (const BacklogRecord& record : batch)
            all.push_back(record.position.rowid);
        after = batch.back().position;
    }
    std::vector<std::int64_t> expected = numbers(1, 10);
    const std::vector<std::int64_t> second = numbers(16, 25);
    expected.insert(expected.end(), second.begin(), second.end());
    QCOMPARE(all, expected);
}

void BacklogTest::recordsAreReadAsStored() {
    Backlog backlog(path());
    backlog.openRange();
    append(1);
    const std::vector<StoredRecord> stored = store_->readAll();
    const std::vector<BacklogRecord> batch = backlog.read({}, 1);
    QCOMPARE(batch.size(), std::size_t(1));
    const BacklogRecord& record = batch.front();
    QCOMPARE(storedText(record.srNo), QStringLiteral("1"));
    QCOMPARE(storedText(record.timeAndDate), storedText(stored.front().fields[1]));
    for (int k = 0; k < 8; ++k)
        QCOMPARE(record.temps[std::size_t(k)], stored.front().fields[std::size_t(2 + k)]);
    sqlite::Statement timeMs = store_->connection().prepare("SELECT TimeMs FROM log");
    QVERIFY(timeMs.step());
    QCOMPARE(record.timeMs, timeMs.value(0));
}

// Records from before TimeMs was kept (NULL there) are told apart within their second by
// how many records of that second come before them, however the reads are split.
void BacklogTest::recordsFromBeforeTheMillisecondsAreCountedWithinTheirSecond() {
    Backlog backlog(path());
    // Logged before the range opens and so not read, yet they count: record 3 has two of its
    // second before it.
    store_->connection().execute(
        "INSERT INTO log (\"Sr No\", TimeAndDate, Temp1) VALUES "
        "('1', '2026-12-22 10:33:01+01:00', 1), ('2', '2026-12-22 10:33:01+01:00', 2)");
    backlog.openRange();
    store_->connection().execute(
        "INSERT INTO log (\"Sr No\", TimeAndDate, Temp1) VALUES "
        "('3', '2026-12-22 10:33:01+01:00', 3), ('4', '2026-12-22 10:33:01+01:00', 4), "
        "('5', '2026-12-22 10:33:02+01:00', 5), ('6', '2026-12-22 10:33:02+01:00', 6)");
    serial_ = 6;
    append(1);
    std::vector<int> before;
    std::vector<bool> kept;
    BacklogPosition after;
    for (std::vector<BacklogRecord> batch; !(batch = backlog.read(after, 2)).empty();) {
        for (const BacklogRecord& record : batch) {
            before.push_back(record.sameSecondBefore);
            kept.push_back(std::holds_alternative<std::int64_t>(record.timeMs));
        }
        after = batch.back().position;
    }
    // Records 3 and 4 follow two others of 10:33:01 and get 2 and 3; 5 and 6 start again at 0 and
    // 1 in the next second. Record 7 has its TimeMs and gets 0.
    QCOMPARE(before, (std::vector<int>{2, 3, 0, 1, 0}));
    QCOMPARE(kept, (std::vector<bool>{false, false, false, false, true}));
}

// SQLite numbers the first record after an empty log 1 again. Delete all empties the
// backlog with the records; the station marks the records from then on (openRange), in
// a range that takes a number never used before.
void BacklogTest::deleteAllEmptiesTheBacklog() {
    Backlog backlog(path());
    backlog.openRange();
    append(30);
    backlog.closeRange();
    append(2);
    backlog.openRange();
    append(5);
    const std::int64_t rangeBefore = backlog.lastToPublish().range;
    store_->deleteAll();
    records_ = store_->openRecordset();
    QCOMPARE(backlog.pending(), std::int64_t(0));
    backlog.openRange();
    append(3);
    const std::vector<BacklogRecord> batch = backlog.read({}, 100);
    QCOMPARE(rowids(batch), numbers(1, 3));
    // The rowids repeat from 1, so the range number alone tells these positions from the old ones.
    QVERIFY(batch.front().position.range > rangeBefore);
}

void BacklogTest::acknowledgementsFromBeforeDeleteAllChangeNothing() {
    Backlog backlog(path());
    backlog.openRange();
    append(50);
    // The position carries its range as well as rowid 40. The new log has a record 40 too, and by
    // rowid alone the late acknowledgement would take 1 to 40 of it.
    const BacklogPosition sentBefore = at(backlog, 40);
    store_->deleteAll();
    records_ = store_->openRecordset();
    backlog.openRange();
    append(60);
    // Record 40 of the old log was acknowledged after the delete.
    backlog.acknowledge(sentBefore);
    QCOMPARE(rowids(backlog.read({}, 100)), numbers(1, 60));
    // Read on from where the old log's records left off, the new ones still come.
    QCOMPARE(rowids(backlog.read(sentBefore, 100)), numbers(1, 60));
}

void BacklogTest::rangeLeftOpenByAKilledStationIsClosed() {
    {
        // Destroyed without closeRange(), this Backlog leaves its range open in the file, as a
        // killed program does.
        Backlog backlog(path());
        backlog.openRange();
        append(4);
    }
    // Ends the range at record 4, the last one logged, so 5 to 7 stay out.
    Backlog::closeLeftOpen(path(), 100);
    append(3); // logged after the restart, with the box not ticked
    Backlog backlog(path());
    QCOMPARE(rowids(backlog.read({}, 100)), numbers(1, 4));
}

// The store moved the records to another file (the first was removed while it ran):
// the backlog follows them there.
void BacklogTest::followsTheRecordsToAnotherFile() {
    Backlog backlog(path());
    backlog.openRange();
    append(3);
    QCOMPARE(backlog.pending(), std::int64_t(3));
    const QString kept = dir_->filePath(QStringLiteral("brel-kept.mdb"));
    // Only the main file is copied, so what the write-ahead log holds must be moved into it first.
    store_->connection().execute("PRAGMA wal_checkpoint(TRUNCATE)");
    QVERIFY(QFile::copy(path(), kept));
    {
        sqlite::Connection moved(kept, sqlite::Connection::Mode::ReadWrite);
        // Makes the files differ: the old one would still give 1, 2 and 3.
        moved.execute("DELETE FROM log WHERE rowid = 1");
    }
    RecordFile::movedTo(path(), kept);
    QCOMPARE(rowids(backlog.read({}, 100)), (std::vector<std::int64_t>{2, 3}));
    RecordFile::movedTo(path(), path());
}

void BacklogTest::neverCreatesTheRecordFile() {
    const QString elsewhere = dir_->filePath(QStringLiteral("other/brel.mdb"));
    Backlog backlog(elsewhere);
    // The folder named other does not exist either. Opening a range there must throw, while
    // closeLeftOpen() has to return without an exception.
    QVERIFY_THROWS_EXCEPTION(BacklogFailure, backlog.openRange());
    Backlog::closeLeftOpen(elsewhere, 100);
    QVERIFY(!QFile::exists(elsewhere));
    // A file that never published gains no table from start-up.
    Backlog::closeLeftOpen(path(), 100);
    sqlite::Connection db(path(), sqlite::Connection::Mode::ReadWrite);
    sqlite::Statement table =
        db.prepare("SELECT count(*) FROM sqlite_schema WHERE name = 'remote_backlog'");
    QVERIFY(table.step());
    QCOMPARE(table.integer(0), std::int64_t(0));
}

// No GUI is needed, so a plain QCoreApplication runs the tests. The moc file is included below
// because the Q_OBJECT class is in a .cpp.
QTEST_GUILESS_MAIN(BacklogTest)
#include "backlog_test.moc"
