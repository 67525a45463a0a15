/*
 * Runs Prune::run on real log files in a temporary folder and compares what remains in the log and
 * what reached the backup with the expected serial numbers. Qt Test calls init before each test
 * function and before each data row, so dir, path and backup are fresh for every run. A test
 * typically fills path through the recordfiles helpers, prunes it, then reads both files back. The
 * later tests prune while a LogStore holds the log open, while another thread appends to it, or
 * with a StopAfter that cancels the backup or the removal.
 */
#include "RecordFiles.h"
#include "recordfile/Check.h"
#include "recordfile/Failures.h"
#include "recordfile/Prune.h"
#include "recordfile/TimeRange.h"
#include "store/LogStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

using recordfiles::berlin;
using recordfiles::minute;
using recordfiles::Row;
using recordfiles::serials;
using recordfiles::stationRow;

namespace {

// Gives the cut-off as seconds since the epoch, reading a text without an offset as Berlin time:
// "2026-12-22T10:03" becomes 09:03:00 UTC. The optional is dereferenced unchecked, so the text
// must be one that parse accepts.
std::int64_t before(const QString& text) {
    return *TimeArgument::parse(text, TimeArgument::Edge::Start, berlin());
}

// Keeps the order in which rows() returns the records, so comparing the result with serials()
// checks the order as well as the presence of records.
QStringList serialsIn(const QString& path) {
    QStringList serials;
    for (const Row& row : recordfiles::rows(path))
        serials << row[0].toString();
    return serials;
}

// An SQLite database begins with a header of 100 bytes. A file that cannot be opened gives an
// empty array, so the file must be known to exist before a byte is picked out by index.
QByteArray headerOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(100) : QByteArray();
}

// Cancels the work at a chosen report. advance counts down first and then answers whether to go
// on, so StopAfter(1) drops from 1 to 0 and stops at the first report, while StopAfter(3) would
// let two pass and stop at the third.
class StopAfter : public Progress {
public:
    explicit StopAfter(int reports)
        : reports_(reports) {}
    void start(std::int64_t) override {}
    bool advance(std::int64_t) override { return --reports_ > 0; }
    void finish() override {}

private:
    int reports_;
};

} // namespace

class PruneTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void removesTheRecordsBeforeAfterABackup_data();
    void removesTheRecordsBeforeAfterABackup();
    void backupThatExistsIsRefusedAndNothingRemoved();
    void filesThatCannotBePruned_data();
    void filesThatCannotBePruned();
    void anOpenRecordSetShowsRemovedRecordsEmpty();
    void stationAppendingMeanwhileLosesNothing();
    void aCancelledPruneKeepsItsBackup();
    void aPruneCancelledWhileBackingUpLeavesNoBackup();

private:
    // Held by pointer so that init can replace it: destroying the previous QTemporaryDir deletes
    // its folder with the files of the run before.
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
    // Only a name after init. The file must not exist when a prune starts, because Prune::run
    // refuses a backup path that is taken.
    QString backup;
};

void PruneTest::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("brel.mdb"));
    backup = dir->filePath(QStringLiteral("backup.mdb"));
}

void PruneTest::removesTheRecordsBeforeAfterABackup_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("batch");
    // The serials that stay, in stored order. The number removed follows from it, as 11 less its
    // size.
    QTest::addColumn<QStringList>("kept");

    // Records 1 to 10 at 10:00 to 10:09 (+01:00), then one without a date and time.
    const QStringList odd{QStringLiteral("odd")};
    // The cut-off itself is not removed: record 4 is at 10:03:00 and stays, so records 1 to 3 go
    // and eight remain, the odd one included.
    QTest::newRow("before a minute") << "2026-12-22T10:03" << 1000 << serials(4, 10) + odd;
    QTest::newRow("before a minute, one at a time")
        << "2026-12-22T10:03" << 1 << serials(4, 10) + odd;
    // Three records go with a batch of three, so the removal ends exactly where a batch is full.
    QTest::newRow("before a minute, in threes") << "2026-12-22T10:03" << 3 << serials(4, 10) + odd;
    // One second past record 4 is enough to take it along: four go, again a full batch.
    QTest::newRow("before a second after a record")
        << "2026-12-22T10:03:01" << 4 << serials(5, 10) + odd;
    QTest::newRow("before the day") << "2026-12-22" << 1000 << serials(1, 10) + odd;
    // All ten dated records go, in batches of two. The one whose time cannot be read is kept,
    // whatever the cut-off.
    QTest::newRow("before the next day") << "2026-12-23" << 2 << odd;
    // 09:05 UTC is 10:05 at +01:00, so records 1 to 5 go. Taken as local time it would have
    // removed none.
    QTest::newRow("with an offset") << "2026-12-22T09:05Z" << 1000 << serials(6, 10) + odd;
}

void PruneTest::removesTheRecordsBeforeAfterABackup() {
    QFETCH(QString, before);
    QFETCH(int, batch);
    QFETCH(QStringList, kept);
    recordfiles::createMinutes(path, 10);
    recordfiles::append(
        path, {Row{QStringLiteral("odd"), QStringLiteral("not a time"), 1, 2, 3, 4, 5, 6, 7, 8}});
    // Has to be read before the prune, as the log no longer holds these rows afterwards.
    const std::vector<Row> original = recordfiles::rows(path);

    // The leading :: is needed because the fetched QString called before hides the helper function
    // of that name.
    const PruneResult result = Prune::run(path, ::before(before), backup, nullptr, nullptr, batch);
    QCOMPARE(result.backedUp, 11);
    QCOMPARE(result.removed, 11 - kept.size());
    QCOMPARE(result.kept, kept.size());
    QCOMPARE(serialsIn(path), kept);

    // The backup is the whole file as it was, as one file of its own.
    QCOMPARE(recordfiles::rows(backup), original);
    // Byte 18 of the SQLite header is the write version: 1 for a rollback journal, 2 for a
    // write-ahead log.
    QCOMPARE(headerOf(backup).at(18), '\x01'); // not write-ahead-log mode
    // Hidden entries are listed too, so a leftover folder with a leading dot would fail the
    // comparison. The -shm and -wal files belong to the log; the backup has none beside it.
    QCOMPARE(QDir(dir->path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{"backup.mdb", "brel.mdb", "brel.mdb-shm", "brel.mdb-wal"}));

    // The tally followed; serial numbers now start later, which is no finding.
    QCOMPARE(
        recordfiles::scalar(path, QStringLiteral("SELECT records FROM log_tally")).toLongLong(),
        kept.size());
    const QStringList findings = CheckReport::run(path).findings;
    // Only findings that mention the word count here; others may occur. The whole list goes into
    // the failure message.
    QVERIFY2(findings.filter(QStringLiteral("tally")).isEmpty(), qPrintable(findings.join(u'\n')));
    QVERIFY2(findings.filter(QStringLiteral("integrity")).isEmpty(),
             qPrintable(findings.join(u'\n')));
    QVERIFY(CheckReport::run(backup).findings.filter(QStringLiteral("tally")).isEmpty());
}

void PruneTest::backupThatExistsIsRefusedAndNothingRemoved() {
    recordfiles::createMinutes(path, 5);
    {
        // The enclosing block closes the file, so its text is written out before Prune::run meets
        // it.
        QFile taken(backup);
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.write("someone's file");
    }
    try {
        // The cut-off in 2030 lies after all five records, so finding them all afterwards shows
        // that the refusal came before any removal. QFAIL returns from the function, so it cannot
        // be mistaken for the expected exception.
        Prune::run(path, before(QStringLiteral("2030-01-01")), backup);
        QFAIL("an existing file was taken for the backup");
    } catch (const WriteFailure& failure) {
        QVERIFY2(QString::fromUtf8(failure.what()).contains(backup), failure.what());
        QVERIFY2(QString::fromUtf8(failure.what()).contains(QStringLiteral("exists already")),
                 failure.what());
    }
    QCOMPARE(serialsIn(path), serials(1, 5));
    QFile taken(backup);
    QVERIFY(taken.open(QIODevice::ReadOnly));
    QCOMPARE(taken.readAll(), QByteArray("someone's file"));

    try {
        // The folder of the backup is not created on demand; the failure has to name the path that
        // could not be written.
        Prune::run(path, before(QStringLiteral("2030-01-01")),
                   dir->filePath(QStringLiteral("missing/backup.mdb")));
        QFAIL("a backup in a missing folder was written");
    } catch (const WriteFailure& failure) {
        QVERIFY2(QString::fromUtf8(failure.what()).contains(QStringLiteral("missing/backup.mdb")),
                 failure.what());
    }
    QCOMPARE(serialsIn(path), serials(1, 5));
}

void PruneTest::filesThatCannotBePruned_data() {
    QTest::addColumn<QByteArray>("bytes"); // empty: no file
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QByteArray() << "does not exist";
    QByteArray access(4096, '\0');
    // Puts 16 bytes at offset 4 in place of 16 zeros, so the size stays 4096. The length is passed
    // explicitly because the text ends in a NUL that belongs to it.
    access.replace(4, 16, QByteArray("Standard Jet DB\0", 16));
    QTest::newRow("an Access log") << access << "Microsoft Access";
}

void PruneTest::filesThatCannotBePruned() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    if (!bytes.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    try {
        Prune::run(path, before(QStringLiteral("2030-01-01")), backup);
        QFAIL("pruned");
    } catch (const StoreFailure& failure) {
        QVERIFY2(QString::fromUtf8(failure.what()).contains(reason), failure.what());
    }
    // The refusal has to come before a backup is begun.
    QVERIFY(!QFile::exists(backup));
    QCOMPARE(QFile::exists(path), !bytes.isEmpty()); // never created
}

// The station's grid reads its record set a block at a time: the rows of records removed
// meanwhile read empty, and every other record stays in its own row.
void PruneTest::anOpenRecordSetShowsRemovedRecordsEmpty() {
    const int stored = 3 * LogRecordset::blockSize;
    recordfiles::createMinutes(path, stored);
    // The record set must be opened before the prune: it is to go on with the rows it counted
    // while all records were there.
    auto station = LogStore::open(path);
    auto records = station->openRecordset();
    // Removes the first block and a half.
    const int removed = LogRecordset::blockSize * 3 / 2;
    // minute(0) belongs to record 1, so minute(removed) is the time of record removed + 1, the
    // first to stay. left(16) cuts the text after the minutes, dropping seconds and offset.
    Prune::run(path, before(minute(removed).left(16)), backup);

    // The count stays as it was, since removed records keep their rows.
    QCOMPARE(records->recordCount(), stored);
    for (int block = 0; block < 3; ++block) {
        const std::vector<StoredRecord> rows = records->readBlock(block);
        QCOMPARE(int(rows.size()), LogRecordset::blockSize);
        for (int offset = 0; offset < LogRecordset::blockSize; ++offset) {
            // Serials start at 1 and rows at 0. If a block held 10 records, 15 would be removed:
            // block 0 would read empty, block 1 would be empty up to offset 4 (serial 15) and
            // filled from offset 5 (serial 16).
            const int serial = block * LogRecordset::blockSize + offset + 1;
            const sqlite::Value& srNo = rows[std::size_t(offset)].fields[0];
            if (serial <= removed)
                QVERIFY2(std::holds_alternative<std::monostate>(srNo),
                         qPrintable(QString::number(serial)));
            else
                QCOMPARE(std::get<QString>(srNo), QString::number(serial));
        }
    }
    // The station logs on after the records it knows.
    LogRecord next;
    next.srNo = QString::number(stored + 1);
    next.timeAndDate = QDateTime::currentDateTime();
    records->append(next);
    QCOMPARE(records->recordCount(), stored + 1);
    // Blocks 0 to 2 are full, so the new record is the first row of block 3.
    QCOMPARE(std::get<QString>(records->readBlock(3).at(0).fields[0]), QString::number(stored + 1));
}

// The station appends as frames come in, on a connection of its own, while the prune
// removes a hundred thousand old records: every append goes through and nothing of the
// new is removed. (How long the appends wait meanwhile is measured by
// bench/recordfile_bench, BM_PruneBesideTheStation.)
void PruneTest::stationAppendingMeanwhileLosesNothing() {
    // Three periods keep the records apart: these are from 2020, the cut-off is in 2021 and the
    // station writes from 2030 on.
    const int old = 100000;
    recordfiles::create(path, {});
    recordfiles::execute(
        path, {QStringLiteral(
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                   "WHERE i < %1) INSERT INTO log (\"Sr No\", TimeAndDate, Temp1, Temp2, Temp3, "
                   "Temp4, Temp5, Temp6, Temp7, Temp8) SELECT i, '2020-01-01 00:00:00+00:00', "
                   "1, 2, 3, 4, 5, 6, 7, 8 FROM n")
                   .arg(old)});
    std::atomic<bool> pruning{true};
    std::atomic<int> appended{0};
    // Written by the station thread without a lock, so it may be read only after the join.
    QString appendFailure;
    std::thread station([&] {
        try {
            auto store = LogStore::open(path);
            auto records = store->openRecordset();
            const QDateTime later(QDate(2030, 1, 1), QTime(0, 0), Qt::OffsetFromUTC, 3600);
            // Goes on until the prune is over, and to at least 20 records even if the prune is
            // quick.
            while (pruning || appended < 20) {
                LogRecord record;
                // Continues the serials without a hole: the first is 100001. As appended is raised
                // only after append returns, it counts completed appends, and a failed one leaves
                // it unchanged.
                record.srNo = QString::number(old + 1 + appended);
                record.timeAndDate = later.addSecs(appended);
                records->append(record);
                ++appended;
                // Frames back to back at 9600 baud come every 43 ms; this is faster.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        } catch (const std::exception& failure) {
            appendFailure = QString::fromUtf8(failure.what());
        }
    });
    // Ends the thread on every way out of the block, also when Prune::run throws; destroying a
    // std::thread that is still joinable would terminate the program. The flag must be cleared
    // before the join, or the station would go on appending and the join would not return.
    struct JoinOnExit {
        std::thread& thread;
        std::atomic<bool>& pruning;
        ~JoinOnExit() {
            pruning = false;
            thread.join();
        }
    };
    PruneResult result;
    int appendedWhilePruning = 0;
    {
        const JoinOnExit join{station, pruning};
        // Ten records are in before the prune starts, so the backup must hold at least 100010.
        while (appended < 10)
            std::this_thread::yield();
        const int before = appended;
        result = Prune::run(path, ::before(QStringLiteral("2021-01-01")), backup);
        appendedWhilePruning = appended - before;
    }
    QCOMPARE(appendFailure, QString());
    QCOMPARE(result.removed, old);
    QVERIFY(appendedWhilePruning > 0);

    const QStringList kept = serialsIn(path);
    // The thread has been joined, so appended is final here.
    QCOMPARE(kept, serials(old + 1, old + appended));
    QVERIFY(result.backedUp >= old + 10);
    // Only the old records are compared: how many new ones the backup caught depends on timing.
    QCOMPARE(serialsIn(backup).mid(0, old), serials(1, old));
    QCOMPARE(
        recordfiles::scalar(path, QStringLiteral("SELECT records FROM log_tally")).toLongLong(),
        kept.size());
    QCOMPARE(recordfiles::scalar(path, QStringLiteral("PRAGMA integrity_check")).toString(),
             QStringLiteral("ok"));
}

void PruneTest::aCancelledPruneKeepsItsBackup() {
    recordfiles::createMinutes(path, 3 * int(Progress::every));
    // Passed as the last progress but one argument, it watches the removal; the nullptr before it
    // leaves the backup unwatched. The first report already stops the work, so some records are
    // gone but not all.
    StopAfter stop(1);
    const PruneResult result =
        Prune::run(path, before(QStringLiteral("2030-01-01")), backup, nullptr, &stop, 1000);
    QVERIFY(result.cancelled);
    QVERIFY(result.removed > 0);
    QVERIFY(result.removed < 3 * Progress::every);
    QCOMPARE(result.kept, 3 * Progress::every - result.removed);
    // The backup was complete before the removal began, so it holds the removed records too.
    QCOMPARE(recordfiles::rows(backup).size(), std::size_t(3 * Progress::every));
}

void PruneTest::aPruneCancelledWhileBackingUpLeavesNoBackup() {
    // Enough pages for the copy to take several steps.
    recordfiles::create(path, {});
    recordfiles::execute(
        path,
        {QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                        "WHERE i < 100000) INSERT INTO log (\"Sr No\", TimeAndDate, Temp1, Temp2, "
                        "Temp3, Temp4, Temp5, Temp6, Temp7, Temp8) SELECT i, "
                        "'2020-01-01 00:00:00+00:00', 1, 2, 3, 4, 5, 6, 7, 8 FROM n")});
    // Given in the place of the backup's progress this time, so the stop comes before any record
    // is removed.
    StopAfter stop(1);
    const PruneResult result =
        Prune::run(path, ::before(QStringLiteral("2030-01-01")), backup, &stop, nullptr);
    QVERIFY(result.cancelled);
    QVERIFY(!result.backupComplete);
    QCOMPARE(result.removed, 0);
    QCOMPARE(recordfiles::rows(path).size(), std::size_t(100000));
    // Neither the backup nor its part folder is left.
    QCOMPARE(QDir(dir->path())
                 .entryList({QStringLiteral("backup*"), QStringLiteral(".calvenor-*")},
                            QDir::AllEntries | QDir::Hidden),
             QStringList());
}

// The class with Q_OBJECT is defined in this .cpp, so the code that moc generates for it has to be
// included at the end.
QTEST_GUILESS_MAIN(PruneTest)
#include "prune_test.moc"
