/*
 * Runs RecordLog against a real SQLite file in a temporary directory and compares three views of
 * the same records: the grid in StationModel, the rows in the store and the signals the model
 * sends. LogFixture ties a log to its own model and a scripted clock, and must be started with
 * open() and then load() before frames are logged. Some tests fill the file beforehand with
 * storeEarlierRecords(), open it a second time to play a restart, or hold it locked through
 * another connection to force failures. Row 0 of the grid is the header, record n stands in row n,
 * and a blank row normally follows the last record.
 */
#include "link/FrameReceiver.h"
#include "model/GridState.h"
#include "model/StationModel.h"
#include "protocol/NumericValue.h"
#include "records/RecordLog.h"
#include "store/LogStore.h"
#include "store/RecordText.h"
#include "store/Sqlite.h"
#include "support/FakeSerialPort.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

namespace {

// The 250 ms are there to show whether milliseconds reach the TimeMs column.
const QDateTime firstReading(QDate(2026, 12, 22), QTime(10, 33, 1, 250));

// A second of the wait for another program's lock lasts 20 ms: an operation gives up on
// a locked file after 100 ms.
constexpr TimeUnit unit(std::chrono::milliseconds(20));
// Scaled by the same unit that LogFixture hands to RecordLog, so it can be compared directly with
// the store's busyTimeout().
const int lockWaitMs = int(unit.of(std::chrono::milliseconds(LogStore::busyTimeoutMs)).count());

// The record log on a model of its own, and a clock that moves one second on every
// reading, so each reading can be told apart.
struct LogFixture {
    // Declared before log, which is given a reference to it: members are destroyed in reverse
    // order, so the log goes first. The readings list likewise outlives the log whose clock
    // appends to it.
    StationModel model;
    QList<QDateTime> readings;
    std::unique_ptr<RecordLog> log;
    QList<LoggedRecord> logged; // as recordLogged() announced them
    int deletions = 0;

    explicit LogFixture(const QString& path) {
        log = std::make_unique<RecordLog>(
            model, path,
            [this] {
                // The size is taken before the append, so the first reading is 10:33:01.250 and
                // the second 10:33:02.250. Tests use the index in readings to tell which call
                // supplied a time.
                readings << firstReading.addSecs(readings.size());
                return readings.last();
            },
            unit);
        // The lambdas capture this without a context object, so the connections last as long as
        // the model, which is itself a member of the fixture.
        QObject::connect(&model, &StationModel::recordLogged,
                         [this](const LoggedRecord& record) { logged << record; });
        QObject::connect(&model, &StationModel::recordsDeleted, [this] { ++deletions; });
    }

    const GridState& grid() const { return model.grid(); }
    // The serial number last announced as stored; 0 for none.
    std::int64_t lastLogged() const { return logged.isEmpty() ? 0 : logged.last().srNo; }
    // The record count the window shows: none until records were loaded, logged or deleted.
    QString total() const {
        return model.recordCountShown() ? QString::number(model.recordCount()) : QString();
    }

    void startUp() {
        // The order matters: load() throws StoreFailure when no store has been opened.
        log->open();
        log->load();
    }
    // The readings as the frame receiver leaves them: each value's text and its number.
    void showReadings(const QStringList& values) {
        for (int i = 0; i < StationModel::channelCount; ++i) {
            // Channels left out of the list become "0", so {"23.5"} means 23.5 followed by seven
            // zeros. An empty string that is in the list stays empty.
            const QString value = values.value(i, QStringLiteral("0"));
            model.setValue(i, value, numericValue(value));
        }
    }
    void logFrame(const QStringList& values) {
        showReadings(values);
        // Takes no values itself: it logs what showReadings() has just put in the model.
        log->logFrame();
    }
    QStringList row(int r) const {
        QStringList cells;
        for (int col = 0; col < grid().cols(); ++col)
            cells << grid().text(r, col);
        return cells;
    }
    QStringList storedSerials() const {
        QStringList serials;
        // Field 0 is the serial number; fields 2 to 9 are the eight temperatures.
        for (const StoredRecord& record : log->store().readAll())
            serials << storedText(record.fields[0]);
        return serials;
    }
};

// Fills a store the way earlier runs would have: serial numbers 1 to count.
void storeEarlierRecords(const QString& path, int count) {
    // The store is local, so it is closed on return, before a fixture opens the same file.
    auto store = LogStore::open(path);
    // The first SELECT yields 1 whatever the count is, so a count of 0 would still insert one
    // record; callers must not pass it. For 3 the recursion gives 1, 2, 3 and stops, because 3 < 3
    // fails. A single statement is a single transaction, which keeps even 40000 rows quick.
    sqlite::Statement fill = store->connection().prepare(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
        "INSERT INTO log (\"Sr No\", TimeAndDate, Temp1, Temp2, Temp3, Temp4, Temp5, Temp6, Temp7, "
        "Temp8) SELECT i, '2026-12-21 08:00:00+01:00', 20.5, 21, 22, 23, 24, 25, 26, "
        "-27.25 FROM n");
    fill.bind(1, std::int64_t(count));
    fill.run();
}

} // namespace

class RecordLogTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void openWritesTheHeaderRowAndColumnFormats();
    void startUpShowsEveryStoredRecord_data();
    void startUpShowsEveryStoredRecord();
    void logFrameWritesTheRowThenStoresWhatTheRowShows();
    void eachStepAnnouncesTheRecords_data();
    void eachStepAnnouncesTheRecords();
    void reloadShowsWhatWasStored_data();
    void reloadShowsWhatWasStored();
    void deleteAllEmptiesTheStoreAndTheGrid();
    void framesFromThePortAreLoggedAtOnceAndDeletedWithTheRest();
    void appendFailureIsReportedAndLoggingGoesOn_data();
    void appendFailureIsReportedAndLoggingGoesOn();
    void failedDeleteLeavesEverythingAsItWas();
    void storeThatCannotServeStopsStartUp();
    void loggedRowsAreReadBackFromTheStoreOnceStored();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
};

void RecordLogTest::init() {
    // Replacing the pointer deletes the previous directory with its files, so each test function
    // and each data row starts without a store.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("brel.mdb"));
}

void RecordLogTest::openWritesTheHeaderRowAndColumnFormats() {
    LogFixture station(path);
    station.log->open();
    QCOMPARE(station.row(0), (QStringList{"Sr No", "Time And Date", "Temp1", "Temp2", "Temp3",
                                          "Temp4", "Temp5", "Temp6", "Temp7", "Temp8"}));
    const GridState& grid = station.grid();
    QCOMPARE(grid.colWidth(0), 700);
    QCOMPARE(grid.colWidth(1), 2000);
    for (int col = 0; col < 10; ++col) {
        if (col >= 2)
            QCOMPARE(grid.colWidth(col), 900);
        QCOMPARE(grid.colAlignment(col), 3);
        QVERIFY(grid.bold(0, col));
        QVERIFY(!grid.bold(1, col));
    }
    // The header and one blank row, where the first record will go.
    QCOMPARE(grid.rows(), 2);
    // Opening alone gives no count, as nothing has been loaded yet.
    QCOMPARE(station.total(), QString());
    QVERIFY(QFile::exists(path));
}

void RecordLogTest::startUpShowsEveryStoredRecord_data() {
    QTest::addColumn<int>("stored");
    QTest::newRow("empty store") << 0;
    QTest::newRow("one record") << 1;
    QTest::newRow("three records") << 3;
    // 40000 is above 32767, the largest signed 16-bit value, so a row or serial number kept in 16
    // bits would show up here.
    QTest::newRow("more than a 16-bit count") << 40000;
}

void RecordLogTest::startUpShowsEveryStoredRecord() {
    QFETCH(int, stored);
    // An empty store must come from open() itself, since the fill query writes at least one
    // record.
    if (stored > 0)
        storeEarlierRecords(path, stored);

    LogFixture station(path);
    station.startUp();
    // With 3 stored records there are 5 rows: the header, records in rows 1 to 3, and the blank
    // row 4.
    QCOMPARE(station.grid().rows(), stored + 2);
    // Loading an empty store leaves the count blank rather than showing 0; only deleteAll() brings
    // up a 0.
    QCOMPARE(station.total(), stored == 0 ? QString() : QString::number(stored));
    QCOMPARE(station.model.lastSerial(), std::int64_t(stored));
    QCOMPARE(station.row(stored + 1), QStringList(10, QString()));
    if (stored > 0) {
        QCOMPARE(station.grid().text(1, 0), QStringLiteral("1"));
        QCOMPARE(station.grid().text(stored, 0), QString::number(stored));
        QCOMPARE(station.grid().text(stored, 9), QStringLiteral("-27.25"));
    }

    // The frame goes into the blank row and a new blank row is added: with 3 stored, row 4 gets
    // serial 4 and the grid grows from 5 rows to 6.
    station.logFrame({"23.5"});
    QCOMPARE(station.grid().text(stored + 1, 0), QString::number(stored + 1));
    QCOMPARE(station.grid().rows(), stored + 3);
    QCOMPARE(station.total(), QString::number(stored + 1));
    QCOMPARE(station.model.lastSerial(), std::int64_t(stored + 1));
    QCOMPARE(station.log->store().count(), stored + 1);
    QCOMPARE(station.storedSerials().last(), QString::number(stored + 1));
}

void RecordLogTest::logFrameWritesTheRowThenStoresWhatTheRowShows() {
    LogFixture station(path);
    station.startUp();
    // Discards the damage left by start-up, so that what is taken after the frame comes from
    // logging alone.
    station.model.grid().takeDamage();
    // One text for each way a number can be read: leading zero, sign, no number at all, empty,
    // exponent, hexadecimal and trailing junk. The grid must show them unchanged; the numbers
    // stored for them are listed further down.
    const QStringList values{"23.5", "024.0", "-3", "abc", "", "1E2", "&H1F", "7.5,"};
    station.logFrame(values);

    QStringList shown{"1", dateTimeText(firstReading)};
    // A freshly logged row shows the received text behind two spaces. Rows read back from the
    // store lack them, and other tests rely on that to tell the two apart.
    for (const QString& value : values)
        shown << QStringLiteral("  ") + value;
    QCOMPARE(station.row(1), shown);
    QCOMPARE(station.total(), QStringLiteral("1"));
    QCOMPARE(station.grid().rows(), 3);
    QCOMPARE(station.row(2), QStringList(10, QString()));
    // The grid's view is told of the new row and the row that now follows it.
    const GridState::Damage damage = station.model.grid().takeDamage();
    QVERIFY(damage.rowCount);
    QVERIFY(std::any_of(damage.rows.begin(), damage.rows.end(),
                        [](const auto& range) { return range.first <= 1 && range.second >= 1; }));

    // Two clock readings: the grid has the first, the store the second.
    QCOMPARE(station.readings.size(), 2);
    const std::vector<StoredRecord> stored = station.log->store().readAll();
    QCOMPARE(stored.size(), size_t(1));
    // std::get throws if the field holds another type, so this also checks that the serial number
    // is stored as text.
    QCOMPARE(std::get<QString>(stored[0].fields[0]), QStringLiteral("1"));
    QCOMPARE(std::get<QString>(stored[0].fields[1]), storedDateTime(station.readings[1]));
    // Read with SQL of its own because the check is on the column itself: it must hold the second
    // reading to the millisecond, not just to the second.
    sqlite::Statement timeMs = station.log->store().connection().prepare("SELECT TimeMs FROM log");
    QVERIFY(timeMs.step());
    QCOMPARE(timeMs.integer(0), station.readings[1].toMSecsSinceEpoch());
    // "abc" and the empty text count as 0, "1E2" as 100, "&H1F" as 31, and "7.5," as 7.5 because
    // reading stops at the comma.
    const std::array<double, 8> numbers = {23.5, 24.0, -3.0, 0.0, 0.0, 100.0, 31.0, 7.5};
    for (size_t k = 0; k < 8; ++k)
        QCOMPARE(std::get<double>(stored[0].fields[2 + k]), numbers[k]);

    // The record is announced once, as it was stored.
    QCOMPARE(station.logged.size(), 1);
    QCOMPARE(station.logged[0].srNo, std::int64_t(1));
    QCOMPARE(station.logged[0].time, station.readings[1]);
    QCOMPARE(station.logged[0].temps, numbers);
}

// The window draws the records grid and the record count when the model announces a
// change of the records.
void RecordLogTest::eachStepAnnouncesTheRecords_data() {
    QTest::addColumn<QString>("step");
    QTest::newRow("open") << "open";
    QTest::newRow("load") << "load";
    QTest::newRow("log a frame") << "log";
    QTest::newRow("delete all") << "delete";
}

void RecordLogTest::eachStepAnnouncesTheRecords() {
    QFETCH(QString, step);
    storeEarlierRecords(path, 2);
    LogFixture station(path);
    // Brings the log to the state just before the step under test, so that only this step's
    // changes are seen.
    if (step != QLatin1String("open"))
        station.log->open();
    if (step == QLatin1String("log") || step == QLatin1String("delete"))
        station.log->load();
    // Changing the readings alters the model too. They are set here and flushed before the spy
    // exists, and the step below calls log->logFrame() directly rather than the fixture's
    // logFrame(), which would set them again.
    station.showReadings({"1"});
    station.model.flushChanges();
    QSignalSpy changes(&station.model, &StationModel::changed);

    if (step == QLatin1String("open"))
        station.log->open();
    else if (step == QLatin1String("load"))
        station.log->load();
    else if (step == QLatin1String("log"))
        station.log->logFrame();
    else
        station.log->deleteAll();
    station.model.flushChanges();
    // A step may touch many cells, yet one flush must send a single signal that carries them all.
    QCOMPARE(changes.size(), 1);
    QVERIFY(changes[0][0].value<StationModel::Changes>().testFlag(StationModel::Records));
}

void RecordLogTest::reloadShowsWhatWasStored_data() {
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("reloaded");

    QTest::newRow("plain") << "23.5"
                           << "23.5";
    QTest::newRow("leading zero and trailing zero") << "023.50"
                                                    << "23.5";
    QTest::newRow("whole number") << "25.00"
                                  << "25.0";
    QTest::newRow("negative") << "-12.75"
                              << "-12.75";
    // The received text is lost here: the grid shows "x" until the restart, then the stored number
    // 0.
    QTest::newRow("a letter is stored as 0") << "x"
                                             << "0.0";
    QTest::newRow("exponent") << "1.5E2"
                              << "150.0";
    QTest::newRow("number then junk") << "19.5C"
                                      << "19.5";
}

void RecordLogTest::reloadShowsWhatWasStored() {
    QFETCH(QString, received);
    QFETCH(QString, reloaded);
    QDateTime storedReading;
    {
        // The inner scope destroys the first fixture and so closes its store; the second can then
        // know the record only from the file.
        LogFixture earlier(path);
        earlier.startUp();
        // The value under test goes to the second and eighth channels, which are grid columns 3
        // and 9, as two columns precede the temperatures.
        earlier.logFrame({"20", received, "20", "20", "20", "20", "20", received});
        QCOMPARE(earlier.grid().text(1, 3), QStringLiteral("  ") + received);
        // The second reading is the one stored. The first was only shown, so after a reload the
        // time in the grid is one second later than before.
        storedReading = earlier.readings[1];
    }
    LogFixture station(path);
    station.startUp();
    QCOMPARE(station.grid().rows(), 3);
    QCOMPARE(station.row(1), (QStringList{"1", dateTimeText(storedReading), "20.0", reloaded,
                                          "20.0", "20.0", "20.0", "20.0", "20.0", reloaded}));
    QCOMPARE(station.total(), QStringLiteral("1"));
}

void RecordLogTest::deleteAllEmptiesTheStoreAndTheGrid() {
    storeEarlierRecords(path, 3);
    LogFixture station(path);
    station.startUp();
    station.logFrame({"23.5"});

    station.log->deleteAll();
    QCOMPARE(station.deletions, 1);
    QCOMPARE(station.log->store().count(), 0);
    QCOMPARE(station.grid().rows(), 2);
    QCOMPARE(station.row(1), QStringList(10, QString()));
    // After a delete the count is a known 0 and is shown, unlike after loading an empty store.
    QCOMPARE(station.total(), QStringLiteral("0"));
    QCOMPARE(station.grid().text(0, 1), QStringLiteral("Time And Date"));
    QVERIFY(station.grid().bold(0, 5));

    // Numbering starts over: the record before the delete had serial 4, this one gets 1.
    station.logFrame({"21"});
    QCOMPARE(station.grid().text(1, 0), QStringLiteral("1"));
    QCOMPARE(station.total(), QStringLiteral("1"));
    QCOMPARE(station.storedSerials(), QStringList{"1"});
    QCOMPARE(station.lastLogged(), std::int64_t(1));

    // After a restart the grid loads nothing but that record.
    LogFixture restarted(path);
    // Opens the same file while the first fixture still has it open, so it sees what was committed
    // to the file. Three rows are the header, the one record and the blank row.
    restarted.startUp();
    QCOMPARE(restarted.grid().rows(), 3);
}

// Frames received on the line are logged as they complete; delete all takes them with
// the rest, and numbering starts again at 1.
void RecordLogTest::framesFromThePortAreLoggedAtOnceAndDeletedWithTheRest() {
    LogFixture station(path);
    station.startUp();
    FakeSerialPort port;
    // The first callback runs when a frame is complete. Everything happens inside receive(), so
    // the store can be checked on the next line without an event loop.
    FrameReceiver receiver(station.model, port, {[&] { station.log->logFrame(); }, [] {}});
    QObject::connect(&port, &SerialPort::OnComm, [&] { receiver.takeCharacter(); });
    port.setInputLen(1);
    port.setPortOpen(true);

    // The comma after the eighth value completes the frame; no further character is needed before
    // the record is stored.
    port.receive("N1,2,3,4,5,6,7,8,");
    QCOMPARE(station.log->store().count(), 1);
    QCOMPARE(station.grid().text(1, 9), QStringLiteral("  8"));
    QCOMPARE(station.grid().rows(), 3);

    port.receive("N9,9,9,9,9,9,9,9,");
    QCOMPARE(station.log->store().count(), 2);
    station.log->deleteAll();
    QCOMPARE(station.log->store().count(), 0);
    port.receive("N5,5,5,5,5,5,5,5,");
    // Two frames were stored before the delete, so without a restart of the numbering this one
    // would be 3.
    QCOMPARE(station.storedSerials(), QStringList{"1"});
    QCOMPARE(station.grid().text(1, 2), QStringLiteral("  5"));
}

void RecordLogTest::appendFailureIsReportedAndLoggingGoesOn_data() {
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("reason");
    QTest::newRow("disk full") << "full"
                               << "the disk is full";
    QTest::newRow("locked by another program") << "locked"
                                               << "another program keeps the file locked";
}

void RecordLogTest::appendFailureIsReportedAndLoggingGoesOn() {
    QFETCH(QString, cause);
    QFETCH(QString, reason);
    storeEarlierRecords(path, 2);
    LogFixture station(path);
    station.startUp();
    station.logFrame({"20"});

    std::unique_ptr<sqlite::Connection> other;
    // SQLite does not set the limit below the file's present size, so a value of 1 freezes the
    // file as it is. The limit belongs to the connection, so it has to be set on the store's own.
    if (cause == QLatin1String("full")) {
        // The file may not grow: appends go on until the last page is full.
        station.log->store().connection().execute("PRAGMA max_page_count = 1");
    } else {
        other = std::make_unique<sqlite::Connection>(path, sqlite::Connection::Mode::ReadWrite);
        // Takes the write lock without changing anything. The store can still read, but its
        // appends find the file locked until the ROLLBACK.
        other->execute("BEGIN IMMEDIATE");
    }

    QString message;
    int serial = 0;
    // A locked file refuses the first frame, while a frozen one takes frames until its last page
    // is full, so the number of the refused record is not known beforehand. The bound ends the
    // loop if no append ever fails.
    for (int frame = 0; frame < 1000 && message.isEmpty(); ++frame) {
        // Taken before the call: the last row is the blank one, and its number is the serial the
        // next frame will try. With 3 records stored there are 5 rows, hence serial 4.
        serial = station.grid().rows() - 1;
        try {
            station.logFrame({"21.5"});
        } catch (const StoreFailure& failure) {
            message = QString::fromUtf8(failure.what());
        }
    }
    QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
    QVERIFY2(message.startsWith(QStringLiteral("Record %1 ").arg(serial)), qPrintable(message));
    // The row stays shown; Rows does not grow, so the next frame takes the same serial.
    QCOMPARE(station.grid().text(serial, 0), QString::number(serial));
    QCOMPARE(station.grid().text(serial, 2), QStringLiteral("  21.5"));
    // The count includes the refused record that is still on show, while lastSerial() below stays
    // at the last one stored.
    QCOMPARE(station.total(), QString::number(serial));
    QCOMPARE(station.grid().rows(), serial + 1);
    // Only stored records are announced.
    QCOMPARE(station.logged.size(), serial - 3);
    QCOMPARE(station.model.lastSerial(), std::int64_t(serial - 1));
    // While the failure lasts, appends do not wait for the lock: frames may come back to
    // back, and a wait on each would stall the receive path.
    QCOMPARE(station.log->store().busyTimeout(), 0);

    // While the failure lasts, each frame still shows and is still refused.
    QVERIFY_THROWS_EXCEPTION(StoreFailure, station.logFrame({"21.75"}));
    // The second refused frame overwrites the first in the same row, so a long failure does not
    // add rows.
    QCOMPARE(station.grid().text(serial, 2), QStringLiteral("  21.75"));
    QCOMPARE(station.grid().rows(), serial + 1);

    if (other)
        other->execute("ROLLBACK");
    else
        station.log->store().connection().execute("PRAGMA max_page_count = 1073741823");
    // The first append to succeed takes the serial that was refused, adds the blank row that was
    // held back and brings back the full wait for the lock.
    station.logFrame({"22"});
    QCOMPARE(station.grid().rows(), serial + 2);
    QCOMPARE(station.grid().text(serial, 2), QStringLiteral("  22"));
    QCOMPARE(station.log->store().busyTimeout(), lockWaitMs);
    QCOMPARE(station.lastLogged(), std::int64_t(serial));
    QStringList serials;
    // The stored serials must run from 1 without a gap or a repeat, although several frames were
    // refused on the way.
    for (int n = 1; n <= serial; ++n)
        serials << QString::number(n);
    QCOMPARE(station.storedSerials(), serials);
}

void RecordLogTest::failedDeleteLeavesEverythingAsItWas() {
    storeEarlierRecords(path, 3);
    LogFixture station(path);
    station.startUp();
    sqlite::Connection other(path, sqlite::Connection::Mode::ReadWrite);
    // With the write lock held elsewhere, deleteAll() waits out the shortened timeout and then
    // throws.
    other.execute("BEGIN IMMEDIATE");

    try {
        station.log->deleteAll();
        QFAIL("the delete went through");
    } catch (const StoreFailure& failure) {
        const QString message = QString::fromUtf8(failure.what());
        QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("could not be deleted")), qPrintable(message));
    }
    other.execute("ROLLBACK");
    QCOMPARE(station.deletions, 0);
    // Header, three records and the blank row: the grid must not be cleared before the store has
    // confirmed the delete.
    QCOMPARE(station.grid().rows(), 5);
    QCOMPARE(station.grid().text(0, 0), QStringLiteral("Sr No"));
    QCOMPARE(station.grid().text(3, 0), QStringLiteral("3"));
    QCOMPARE(station.total(), QStringLiteral("3"));
    QCOMPARE(station.log->store().count(), 3);
    // Logging must work straight after the failed delete and carry on at 4, not restart at 1.
    station.logFrame({"1"});
    QCOMPARE(station.storedSerials().last(), QStringLiteral("4"));
}

void RecordLogTest::storeThatCannotServeStopsStartUp() {
    QByteArray access(4096, '\0');
    // Marks the file as another database format. Sixteen bytes, with the closing zero, replace
    // sixteen, so the length stays 4096.
    access.replace(4, 16, QByteArray("Standard Jet DB\0", 16));
    {
        // The scope closes the file, so its contents are written out before the log tries to open
        // it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(access);
    }
    LogFixture station(path);
    QVERIFY_THROWS_EXCEPTION(StoreFailure, station.log->open());
    // The header is missing because open() must fail before it touches the grid.
    QCOMPARE(station.grid().text(0, 0), QString());
    // Without a store each later call must throw as well, rather than pretend to load, log or
    // delete.
    QVERIFY_THROWS_EXCEPTION(StoreFailure, station.log->load());
    station.showReadings({"1"});
    QVERIFY_THROWS_EXCEPTION(StoreFailure, station.log->logFrame());
    QVERIFY_THROWS_EXCEPTION(StoreFailure, station.log->deleteAll());
    QCOMPARE(station.grid().rows(), 2);
    QCOMPARE(station.grid().text(1, 0), QString());
    QCOMPARE(station.total(), QString());
    QVERIFY(station.logged.isEmpty());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file may be someone's data in another format, so it must come through every attempt byte
    // for byte.
    QCOMPARE(file.readAll(), access);
}

// A station logs for weeks: the grid holds only the newest rows it logged, the others are
// read back from the store like the records of earlier runs, before and after delete all.
void RecordLogTest::loggedRowsAreReadBackFromTheStoreOnceStored() {
    storeEarlierRecords(path, 5);
    LogFixture station(path);
    station.startUp();
    // Reads the earlier records' block while it holds only them.
    QCOMPARE(station.grid().text(5, 0), QStringLiteral("5"));

    // Ten more than the grid holds, so the oldest logged rows have to be fetched from the store.
    const int frames = GridState::heldRowsKept + 10;
    for (int n = 0; n < frames; ++n)
        station.logFrame({"023.50"});
    const int last = station.grid().rows() - 1;
    QCOMPARE(last, 5 + frames + 1);
    QCOMPARE(station.grid().text(6, 0), QStringLiteral("6"));
    // Row 6 is the first frame logged. "23.5" without the two spaces and the zeros proves it was
    // read from the store; the newest row below still shows the received "  023.50".
    QCOMPARE(station.grid().text(6, 2), QStringLiteral("23.5"));
    QCOMPARE(station.grid().text(last - 1, 2), QStringLiteral("  023.50"));
    // The number of rows held in memory stays at the limit however many frames are logged.
    QCOMPARE(station.grid().heldRows(), GridState::heldRowsKept);
    QCOMPARE(station.total(), QString::number(5 + frames));

    station.log->deleteAll();
    QCOMPARE(station.grid().rows(), 2);
    for (int n = 0; n < frames; ++n)
        station.logFrame({"19.25"});
    QCOMPARE(station.grid().rows(), frames + 2);
    QCOMPARE(station.grid().text(1, 0), QStringLiteral("1"));
    // Row 1 was an earlier record with 20.5 before the delete, so a block of rows still cached
    // from then would show that value instead.
    QCOMPARE(station.grid().text(1, 2), QStringLiteral("19.25"));
    QCOMPARE(station.grid().text(frames, 2), QStringLiteral("  19.25"));
    QCOMPARE(station.grid().heldRows(), GridState::heldRowsKept);
    QCOMPARE(station.log->store().count(), frames);
}

QTEST_GUILESS_MAIN(RecordLogTest)
#include "record_log_test.moc"
