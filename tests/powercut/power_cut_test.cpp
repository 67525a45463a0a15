// The record file through power cuts: the station's record log with the trend summary and
// the lamp and heater history beside it, and the publishing backlog, cut by the VFS shim at
// every write of an operation and once just after it returned. Each time the file is opened
// again after the power came back, it must hold every record that was acknowledged, pass
// SQLite's and the station's own checks, and hold derived tables equal to what a full
// rebuild from its records gives; and the station must go on logging in it.
#include "recordfile/Check.h"
#include "recordfile/Import.h"
#include "recordfile/Prune.h"
#include "remote/Backlog.h"
#include "store/RecordText.h"
#include "support/LoggingStation.h"
#include "support/VfsShim.h"
#include "trend/TransitionLog.h"
#include "trend/TrendSummary.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace {

enum class Operation {
    Append,
    Checkpoint,      // the append whose commit checkpoints the write-ahead log
    AfterCheckpoint, // the next one, which writes the log again from its start
    DeleteAll,
    Acknowledge,
    AppendAfterAcknowledge, // the append that carries the acknowledgement to the disk
    Prune,                  // calvenor-log prune beside the station, in batches
    Import,                 // calvenor-log import into the file the station has left
    OpenRebuilding,         // the station opening a file whose derived tables lag behind
};

// The prune removes the records before this one, pruneBatch at a time.
constexpr int prunedBefore = 25;
constexpr int pruneBatch = 8;
constexpr int importedRows = 30;

// Where an operation starts: how many frames are logged before it, and whether records
// are being published.
struct Start {
    int records = 0;
    bool publishing = false;
    int acknowledgedThrough = 0; // the backlog's records up to this rowid were sent
};

std::int64_t totalWrites(const VfsShim& vfs) {
    std::int64_t writes = 0;
    for (int kind = 0; kind < VfsShim::kindCount; ++kind)
        writes += vfs.counts(VfsShim::Kind(kind)).writes;
    return writes;
}

BacklogPosition throughRowid(Backlog& backlog, std::int64_t rowid) {
    return {backlog.lastToPublish().range, rowid};
}

LoggingStation::Beside beside(const Start& start) {
    return start.publishing ? LoggingStation::Beside::Publishing : LoggingStation::Beside::Derived;
}

// The station that logged the records before the operation; none where it has ended
// before it (an import never runs beside it), and for a file it is about to open, one that
// kept nothing beside the records.
std::unique_ptr<LoggingStation> started(const QString& path, const Start& start,
                                        Operation operation) {
    auto station = std::make_unique<LoggingStation>(path, operation == Operation::OpenRebuilding
                                                              ? LoggingStation::Beside::Nothing
                                                              : beside(start));
    station->open();
    for (int n = 0; n < start.records; ++n)
        station->logFrame();
    if (operation == Operation::AppendAfterAcknowledge)
        station->backlog().acknowledge(throughRowid(station->backlog(), start.acknowledgedThrough));
    if (operation == Operation::Import || operation == Operation::OpenRebuilding)
        station.reset();
    return station;
}

// Records as calvenor-log export writes them, numbered and timed on from the station's.
QString importFile(const QString& folder, int after) {
    const QString csv = folder + QStringLiteral("/more.csv");
    QFile file(csv);
    if (!file.open(QIODevice::WriteOnly))
        return csv;
    file.write("\"Sr No\",\"TimeAndDate\",\"Temp1\",\"Temp2\",\"Temp3\",\"Temp4\",\"Temp5\","
               "\"Temp6\",\"Temp7\",\"Temp8\"\n");
    for (int n = after + 1; n <= after + importedRows; ++n)
        file.write(QStringLiteral("%1,%2,21.5,22.5,23.5,24.5,25.5,26.5,27.5,28.5\n")
                       .arg(n)
                       .arg(storedDateTime(LoggingStation::firstFrame.addSecs(n)))
                       .toUtf8());
    return csv;
}

void run(std::unique_ptr<LoggingStation>& station, const QString& path, Operation operation,
         const Start& start) {
    switch (operation) {
    case Operation::Append:
    case Operation::Checkpoint:
    case Operation::AfterCheckpoint:
    case Operation::AppendAfterAcknowledge:
        station->logFrame();
        return;
    case Operation::DeleteAll:
        station->deleteAll();
        return;
    case Operation::Acknowledge:
        station->backlog().acknowledge(throughRowid(station->backlog(), start.acknowledgedThrough));
        return;
    case Operation::Prune: {
        const QDateTime cutoff = LoggingStation::firstFrame.addSecs(prunedBefore);
        Prune::run(path, cutoff.toSecsSinceEpoch(), path + QStringLiteral(".backup"), nullptr,
                   nullptr, pruneBatch);
        return;
    }
    case Operation::Import:
        Import::run(path, importFile(QFileInfo(path).absolutePath(), start.records), {},
                    LocalTime(QTimeZone(3600)));
        return;
    case Operation::OpenRebuilding:
        station = std::make_unique<LoggingStation>(path, beside(start));
        station->open();
        return;
    }
}

QStringList column(sqlite::Connection& db, const char* sql) {
    QStringList values;
    sqlite::Statement rows = db.prepare(sql);
    while (rows.step())
        values << rows.text(0);
    return values;
}

QStringList trendRows(sqlite::Connection& db) {
    return column(db, "SELECT level || ' ' || bucket || ' ' || records || ' ' || t_first || ' ' "
                      "|| t_last || ' ' || t_lo || ' ' || t_hi || ' ' || hex(lo) || ' ' || "
                      "hex(hi) FROM trend_summary ORDER BY level, bucket") +
           column(db, "SELECT 'state ' || version || ' ' || first_rowid || ' ' || first_time "
                      "FROM trend_state");
}

// The lamp and heater history by the record it was written with (its times come from the
// real clock, and are left out).
QMap<int, QStringList> transitionsByRecord(sqlite::Connection& db) {
    QMap<int, QStringList> rows;
    if (column(db, "SELECT name FROM sqlite_schema WHERE name = 'transitions'").isEmpty())
        return rows;
    sqlite::Statement read = db.prepare(
        "SELECT record, record || ':' || channel || ' ' || kind || ' ' || state FROM transitions "
        "ORDER BY rowid");
    while (read.step())
        rows[int(read.integer(0))] << read.text(1);
    return rows;
}

QStringList serials(int count) {
    QStringList numbers;
    for (int n = 1; n <= count; ++n)
        numbers << QString::number(n);
    return numbers;
}

// The trend summary of a consistent copy of the file, built afresh from its records.
QStringList rebuiltTrend(sqlite::Connection& db, const QString& copy) {
    sqlite::Statement into = db.prepare("VACUUM INTO ?1");
    into.bind(1, copy);
    into.run();
    TrendBuilder::buildNow(copy);
    sqlite::Connection rebuilt(copy, sqlite::Connection::Mode::ReadWrite);
    return trendRows(rebuilt);
}

// The file passes SQLite's check and the station's, and its trend summary is what a
// rebuild gives (unless the summary is left for the station to bring up to date when it
// next opens the file); stored is set to the serial numbers it holds.
void checkFile(const QString& path, const QString& copy, QStringList& stored,
               bool summaryFollows = true) {
    {
        sqlite::Connection db(path, sqlite::Connection::Mode::ReadWrite);
        QCOMPARE(column(db, "PRAGMA integrity_check"), QStringList{"ok"});
        if (summaryFollows)
            QCOMPARE(trendRows(db), rebuiltTrend(db, copy));
        // The history by time holds the history's rows up to the point it names, and no
        // others.
        if (!column(db, "SELECT name FROM sqlite_schema WHERE name = 'transition_times'").isEmpty())
            QCOMPARE(column(db, "SELECT channel || ' ' || kind || ' ' || at_ms || ' ' || id || ' ' "
                                "|| state FROM transition_times ORDER BY channel, kind, at_ms, id"),
                     column(db, "SELECT channel || ' ' || kind || ' ' || at_ms || ' ' || rowid || "
                                "' ' || state FROM transitions WHERE rowid <= coalesce((SELECT "
                                "through FROM transition_times_state), 0) ORDER BY channel, kind, "
                                "at_ms, rowid"));
        stored = column(db, "SELECT \"Sr No\" FROM log ORDER BY rowid");
    }
    const CheckReport report = CheckReport::run(path);
    QVERIFY2(report.findings.isEmpty(), qPrintable(report.findings.join(u'\n')));
}

QString cutText(const VfsShim& vfs, std::int64_t write) {
    const std::optional<VfsShim::Write> cut = vfs.cutWrite();
    if (!cut)
        return QStringLiteral("cut after it returned");
    return QStringLiteral("cut at write %1, %2 bytes at %3 of the %4")
        .arg(write)
        .arg(cut->amount)
        .arg(cut->offset)
        .arg(QString::fromLatin1(kindName(cut->kind)));
}

// One operation cut at each of its writes in turn.
struct Cuts {
    Operation operation;
    Start start;
    std::int64_t writes = 0;
    QMap<int, QStringList> history; // the lamp and heater history written with each record

    bool appends() const {
        return operation == Operation::Append || operation == Operation::Checkpoint ||
               operation == Operation::AfterCheckpoint ||
               operation == Operation::AppendAfterAcknowledge;
    }
    // calvenor-log leaves the trend summary to the station, which brings it up to date
    // when it next opens the file; so does a station cut off while it opened the file.
    bool summaryFollows() const {
        return operation != Operation::Prune && operation != Operation::Import &&
               operation != Operation::OpenRebuilding;
    }
    // The serial numbers the file may hold after the cut.
    QList<QStringList> possible(bool returned) const {
        const int before = start.records;
        QList<QStringList> lists;
        switch (operation) {
        case Operation::DeleteAll:
            lists = {QStringList()};
            if (!returned)
                lists << serials(before);
            break;
        case Operation::Prune:
            // Each batch removes its records or none of them.
            for (int first = 1; first <= prunedBefore; first += pruneBatch)
                if (!returned || first + pruneBatch > prunedBefore)
                    lists << serials(before).mid(std::min(first, prunedBefore) - 1);
            break;
        case Operation::Import:
            lists = {serials(before + importedRows)};
            if (!returned)
                lists << serials(before);
            break;
        case Operation::Acknowledge:
        case Operation::OpenRebuilding:
            lists = {serials(before)};
            break;
        default:
            lists = {serials(before + 1)};
            if (!returned)
                lists << serials(before);
        }
        return lists;
    }

    // Once without a cut: how many writes the operation makes, and the history each
    // record is written with.
    void measure(VfsShim& vfs) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("brel.mdb"));
        auto station = started(path, start, operation);
        {
            sqlite::Connection db(path, sqlite::Connection::Mode::ReadOnly);
            history = transitionsByRecord(db);
        }
        vfs.resetCounts();
        run(station, path, operation, start);
        writes = totalWrites(vfs);
        QVERIFY(writes > 0);
        const std::int64_t databaseWrites = vfs.counts(VfsShim::Kind::Database).writes;
        if (operation == Operation::Append || operation == Operation::AfterCheckpoint)
            QCOMPARE(databaseWrites, 0);
        if (operation == Operation::Checkpoint)
            QVERIFY(databaseWrites > 0);
        sqlite::Connection db(path, sqlite::Connection::Mode::ReadOnly);
        history.insert(transitionsByRecord(db));
    }

    // The power goes at the write-th write of the operation, or just after it returned
    // when it makes fewer; then the file is opened again. where says which.
    void cutAt(VfsShim& vfs, std::int64_t write, QString& where) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("brel.mdb"));
        auto station = started(path, start, operation);
        bool returned = false;
        if (write <= writes)
            vfs.cutAtWrite(write);
        try {
            run(station, path, operation, start);
            returned = true;
        } catch (const std::exception&) {
            // What the power took is judged below.
        }
        if (write > writes)
            vfs.cutNow();
        where = cutText(vfs, write);
        QVERIFY(vfs.isCut());
        QVERIFY(write <= writes || returned);
        station.reset();
        QVERIFY2(vfs.restart(), "files were left open");

        QStringList stored;
        checkFile(path, dir.filePath(QStringLiteral("copy.mdb")), stored, summaryFollows());
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(possible(returned).contains(stored),
                 qPrintable(QStringLiteral("it holds records %1").arg(stored.join(u' '))));

        QStringList expectedHistory;
        QStringList foundHistory;
        {
            sqlite::Connection db(path, sqlite::Connection::Mode::ReadOnly);
            // The history stays with the records pruned: it tells what the lamps showed.
            const int historyOf =
                operation == Operation::Prune ? start.records : int(stored.size());
            for (int record = 1; record <= historyOf; ++record)
                expectedHistory += history.value(record);
            for (const QStringList& rows : transitionsByRecord(db))
                foundHistory += rows;
        }
        QVERIFY2(foundHistory == expectedHistory,
                 qPrintable(QStringLiteral("lamp and heater history %1, not %2")
                                .arg(foundHistory.join(u','), expectedHistory.join(u','))));

        if (start.publishing) {
            // The backlog's own commits wait for the store's next durable one; never does
            // it forget a record that was not acknowledged.
            const auto count = std::int64_t(stored.size());
            const bool carried = operation == Operation::AppendAfterAcknowledge && returned;
            const std::int64_t pending = Backlog(path).pending();
            QVERIFY2(
                pending == count - start.acknowledgedThrough || (!carried && pending == count),
                qPrintable(QStringLiteral("%1 records to publish of %2").arg(pending).arg(count)));
        }

        if (operation == Operation::Prune) {
            // Opened again, the station brings the summary up to date with what is left.
            {
                LoggingStation again(path, beside(start));
                again.open();
                QCOMPARE(again.model().recordCount(), std::int64_t(stored.size()));
                QVERIFY(again.summary().ready());
            }
            QStringList left;
            checkFile(path, dir.filePath(QStringLiteral("again.mdb")), left);
            QCOMPARE(left, stored);
            return;
        }

        // The station goes on in the file: numbering follows, and what it derives stays
        // what a rebuild gives.
        {
            LoggingStation again(path, beside(start));
            again.open();
            QCOMPARE(again.model().recordCount(), std::int64_t(stored.size()));
            QVERIFY(again.summary().ready());
            again.logFrame();
            again.logFrame();
        }
        QStringList carriedOn;
        checkFile(path, dir.filePath(QStringLiteral("again.mdb")), carriedOn);
        QCOMPARE(carriedOn, serials(int(stored.size()) + 2));
    }
};

} // namespace

class PowerCutTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyAcknowledgedRecordOutlivesACut_data();
    void everyAcknowledgedRecordOutlivesACut();

private:
    // Appends, counted from 1: one that closes a bucket of the trend summary and neither
    // checkpoints nor follows a checkpoint, and the first checkpoint past it.
    int closingAppend = 0;
    int checkpointingAppend = 0;
};

void PowerCutTest::initTestCase() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    VfsShim vfs;
    LoggingStation station(dir.filePath(QStringLiteral("brel.mdb")));
    station.open();
    QList<int> checkpointing;
    for (int append = 1; append <= 200; ++append) {
        vfs.resetCounts();
        station.logFrame();
        if (vfs.counts(VfsShim::Kind::Database).writes > 0)
            checkpointing << append;
    }
    // Record 16k + 1 closes the summary's leaf of records 16k - 15 to 16k.
    for (int append = int(trend::leafSize) + 1; append <= 200 && closingAppend == 0;
         append += int(trend::leafSize))
        if (!checkpointing.contains(append) && !checkpointing.contains(append - 1))
            closingAppend = append;
    for (int append : checkpointing)
        if (checkpointingAppend == 0 && append > closingAppend)
            checkpointingAppend = append;
    QVERIFY2(closingAppend > 0 && checkpointingAppend > 0,
             "no append closed a bucket, or none checkpointed the log after it");
}

void PowerCutTest::everyAcknowledgedRecordOutlivesACut_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("recordsBefore");
    QTest::addColumn<bool>("publishing");
    QTest::addColumn<int>("acknowledgedThrough");

    QTest::newRow("append that closes a summary bucket")
        << Operation::Append << closingAppend - 1 << false << 0;
    QTest::newRow("append that checkpoints")
        << Operation::Checkpoint << checkpointingAppend - 1 << false << 0;
    QTest::newRow("append after a checkpoint")
        << Operation::AfterCheckpoint << checkpointingAppend << false << 0;
    QTest::newRow("delete all") << Operation::DeleteAll << checkpointingAppend + 2 << false << 0;
    QTest::newRow("backlog acknowledged") << Operation::Acknowledge << 6 << true << 4;
    QTest::newRow("append after the backlog was acknowledged")
        << Operation::AppendAfterAcknowledge << 6 << true << 4;
    QTest::newRow("prune in batches beside the station") << Operation::Prune << 40 << false << 0;
    QTest::newRow("import in one transaction") << Operation::Import << 20 << false << 0;
    QTest::newRow("derived tables rebuilt at open")
        << Operation::OpenRebuilding << 40 << false << 0;
}

void PowerCutTest::everyAcknowledgedRecordOutlivesACut() {
    QFETCH(Operation, operation);
    QFETCH(int, recordsBefore);
    QFETCH(bool, publishing);
    QFETCH(int, acknowledgedThrough);
    Cuts cuts{operation, {recordsBefore, publishing, acknowledgedThrough}, 0, {}};
    VfsShim vfs;
    QString where = QStringLiteral("without a cut");
    try {
        cuts.measure(vfs);
        if (QTest::currentTestFailed())
            return;
        for (std::int64_t write = 1; write <= cuts.writes + 1; ++write) {
            where = QStringLiteral("cut at write %1").arg(write);
            cuts.cutAt(vfs, write, where);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(where));
        }
    } catch (const std::exception& failure) {
        QFAIL(qPrintable(where + QStringLiteral(": ") + QString::fromUtf8(failure.what())));
    }
    qInfo("%lld cut points", static_cast<long long>(cuts.writes + 1));
}

QTEST_GUILESS_MAIN(PowerCutTest)
#include "power_cut_test.moc"
