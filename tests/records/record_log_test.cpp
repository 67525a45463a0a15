#include "link/FakeSerialPort.h"
#include "link/FrameReceiver.h"
#include "link/TextField.h"
#include "records/FlexGrid.h"
#include "records/GridState.h"
#include "records/LogStore.h"
#include "records/RecordLog.h"
#include "records/RecordText.h"
#include "records/Sqlite.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

const QDateTime firstReading(QDate(2026, 12, 22), QTime(10, 33, 1));

// The record log's controls in a window of their own, and a clock that moves one second
// on every reading, so each reading can be told apart.
struct LogFixture {
    QWidget window;
    RecordLog::Controls controls;
    QList<QDateTime> readings;
    std::unique_ptr<RecordLog> log;

    explicit LogFixture(const QString& path) {
        controls.fg = new FlexGrid(&window);
        controls.fg->setGeometry(0, 32, 313, 441);
        controls.totalrec = new QLabel(&window);
        for (auto& label : controls.Label1)
            label = new QLabel(&window);
        log = std::make_unique<RecordLog>(controls, path, [this] {
            readings << firstReading.addSecs(readings.size());
            return readings.last();
        });
    }

    FlexGrid& fg() const { return *controls.fg; }
    QString total() const { return controls.totalrec->text(); }

    void startUp() {
        log->setFlex();
        log->fillGrid();
    }
    // The reading displays as the frame receiver leaves them: two spaces and the value.
    void showReadings(const QStringList& values) {
        for (int i = 0; i < 8; ++i)
            controls.Label1[size_t(i)]->setText(QStringLiteral("  ") + values.value(i, "0"));
    }
    void logFrame(const QStringList& values) {
        showReadings(values);
        log->logFrame();
    }
    QStringList row(int r) const {
        QStringList cells;
        for (int col = 0; col < fg().Cols(); ++col)
            cells << fg().TextMatrix(r, col);
        return cells;
    }
    QStringList storedSerials() const {
        QStringList serials;
        for (const StoredRecord& record : log->store().readAll())
            serials << storedText(record.fields[0]);
        return serials;
    }
};

// Answers the next message box the moment it is open, after letting the test look at it.
void answerNextBox(std::function<void(QMessageBox*)> answer) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        poll->deleteLater();
        poll->stop();
        answer(box);
    });
    poll->start(10);
}

// Fills a store the way earlier runs would have: serial numbers 1 to count.
void storeEarlierRecords(const QString& path, int count) {
    auto store = LogStore::open(path);
    sqlite::Statement fill = store->connection().prepare(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
        "INSERT INTO log SELECT i, '2026-12-21 08:00:00+01:00', 20.5, 21, 22, 23, 24, 25, 26, "
        "-27.25 FROM n");
    fill.bind(1, std::int64_t(count));
    fill.run();
}

} // namespace

class RecordLogTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void setFlexWritesTheHeaderRowAndColumnFormats();
    void startUpShowsEveryStoredRecord_data();
    void startUpShowsEveryStoredRecord();
    void logFrameWritesTheRowThenStoresWhatTheRowShows();
    void reloadShowsWhatWasStored_data();
    void reloadShowsWhatWasStored();
    void deleteAllAsksFirst_data();
    void deleteAllAsksFirst();
    void framesGoOnBeingLoggedWhileTheBoxIsOpen();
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
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("brel.mdb"));
}

void RecordLogTest::setFlexWritesTheHeaderRowAndColumnFormats() {
    LogFixture station(path);
    station.log->setFlex();
    QCOMPARE(station.row(0), (QStringList{"Sr No", "Time And Date", "Temp1", "Temp2", "Temp3",
                                          "Temp4", "Temp5", "Temp6", "Temp7", "Temp8"}));
    QCOMPARE(station.fg().ColWidth(0), 700);
    QCOMPARE(station.fg().ColWidth(1), 2000);
    for (int col = 0; col < 10; ++col) {
        if (col >= 2)
            QCOMPARE(station.fg().ColWidth(col), 900);
        QCOMPARE(station.fg().ColAlignment(col), 3);
        station.fg().setRow(0);
        station.fg().setCol(col);
        QVERIFY(station.fg().CellFontBold());
        station.fg().setRow(1);
        QVERIFY(!station.fg().CellFontBold());
    }
    QCOMPARE(station.fg().Rows(), 2);
    QVERIFY(QFile::exists(path));
}

void RecordLogTest::startUpShowsEveryStoredRecord_data() {
    QTest::addColumn<int>("stored");
    QTest::newRow("empty store") << 0;
    QTest::newRow("one record") << 1;
    QTest::newRow("three records") << 3;
    QTest::newRow("more than a 16-bit count") << 40000;
}

void RecordLogTest::startUpShowsEveryStoredRecord() {
    QFETCH(int, stored);
    if (stored > 0)
        storeEarlierRecords(path, stored);

    LogFixture station(path);
    station.startUp();
    QCOMPARE(station.fg().Rows(), stored + 2);
    QCOMPARE(station.total(),
             stored == 0 ? QString() : QStringLiteral("Total Records: %1").arg(stored));
    QCOMPARE(station.row(stored + 1), QStringList(10, QString()));
    if (stored > 0) {
        QCOMPARE(station.fg().TextMatrix(1, 0), QStringLiteral("1"));
        QCOMPARE(station.fg().TextMatrix(stored, 0), QString::number(stored));
        QCOMPARE(station.fg().TextMatrix(stored, 9), QStringLiteral("-27.25"));
    }

    station.logFrame({"23.5"});
    QCOMPARE(station.fg().TextMatrix(stored + 1, 0), QString::number(stored + 1));
    QCOMPARE(station.fg().Rows(), stored + 3);
    QCOMPARE(station.total(), QStringLiteral("Total Records: %1").arg(stored + 1));
    QCOMPARE(station.log->store().count(), stored + 1);
    QCOMPARE(station.storedSerials().last(), QString::number(stored + 1));
}

void RecordLogTest::logFrameWritesTheRowThenStoresWhatTheRowShows() {
    LogFixture station(path);
    station.startUp();
    const QStringList values{"23.5", "024.0", "-3", "abc", "", "1E2", "&H1F", "7.5,"};
    station.logFrame(values);

    QStringList shown{"1", dateTimeText(firstReading)};
    for (const QString& value : values)
        shown << QStringLiteral("  ") + value;
    QCOMPARE(station.row(1), shown);
    QCOMPARE(station.total(), QStringLiteral("Total Records: 1"));
    QCOMPARE(station.fg().Rows(), 3);
    QCOMPARE(station.row(2), QStringList(10, QString()));

    // Two clock readings: the grid has the first, the store the second.
    QCOMPARE(station.readings.size(), 2);
    const std::vector<StoredRecord> stored = station.log->store().readAll();
    QCOMPARE(stored.size(), size_t(1));
    QCOMPARE(std::get<QString>(stored[0].fields[0]), QStringLiteral("1"));
    QCOMPARE(std::get<QString>(stored[0].fields[1]), storedDateTime(station.readings[1]));
    const double numbers[] = {23.5, 24.0, -3.0, 0.0, 0.0, 100.0, 31.0, 7.5};
    for (int k = 0; k < 8; ++k)
        QCOMPARE(std::get<double>(stored[0].fields[size_t(2 + k)]), numbers[k]);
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
        LogFixture earlier(path);
        earlier.startUp();
        earlier.logFrame({"20", received, "20", "20", "20", "20", "20", received});
        QCOMPARE(earlier.fg().TextMatrix(1, 3), QStringLiteral("  ") + received);
        storedReading = earlier.readings[1];
    }
    LogFixture station(path);
    station.startUp();
    QCOMPARE(station.fg().Rows(), 3);
    QCOMPARE(station.row(1), (QStringList{"1", dateTimeText(storedReading), "20.0", reloaded,
                                          "20.0", "20.0", "20.0", "20.0", "20.0", reloaded}));
    QCOMPARE(station.total(), QStringLiteral("Total Records: 1"));
}

void RecordLogTest::deleteAllAsksFirst_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("Yes") << "Yes" << true;
    QTest::newRow("No") << "No" << false;
    QTest::newRow("Enter answers No") << "Enter" << false;
    QTest::newRow("Escape answers No") << "Escape" << false;
}

void RecordLogTest::deleteAllAsksFirst() {
    QFETCH(QString, answer);
    QFETCH(bool, deleted);
    storeEarlierRecords(path, 3);
    LogFixture station(path);
    station.window.show();
    station.startUp();
    station.logFrame({"23.5"});
    const QStringList rowBefore = station.row(4);

    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QAbstractButton* defaultButton = nullptr;
    QAbstractButton* noButton = nullptr;
    answerNextBox([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        defaultButton = box->defaultButton();
        noButton = box->button(QMessageBox::No);
        if (answer == QLatin1String("Yes"))
            box->button(QMessageBox::Yes)->click();
        else if (answer == QLatin1String("No"))
            noButton->click();
        else
            QTest::keyClick(box,
                            answer == QLatin1String("Enter") ? Qt::Key_Return : Qt::Key_Escape);
    });
    station.log->Command1_Click();

    QCOMPARE(title, QStringLiteral("Confirmation Box"));
    QCOMPARE(text, QStringLiteral("U will lose all previous records..Do u want to continue??"));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(defaultButton, noButton);

    if (!deleted) {
        QCOMPARE(station.fg().Rows(), 6);
        QCOMPARE(station.row(4), rowBefore);
        QCOMPARE(station.fg().TextMatrix(3, 0), QStringLiteral("3"));
        QCOMPARE(station.total(), QStringLiteral("Total Records: 4"));
        QCOMPARE(station.log->store().count(), 4);
        return;
    }
    QCOMPARE(station.log->store().count(), 0);
    QCOMPARE(station.fg().Rows(), 2);
    QCOMPARE(station.row(1), QStringList(10, QString()));
    QCOMPARE(station.total(), QStringLiteral("Total Records: 0"));
    QCOMPARE(station.fg().TextMatrix(0, 1), QStringLiteral("Time And Date"));
    station.fg().setRow(0);
    station.fg().setCol(5);
    QVERIFY(station.fg().CellFontBold());

    station.logFrame({"21"});
    QCOMPARE(station.fg().TextMatrix(1, 0), QStringLiteral("1"));
    QCOMPARE(station.total(), QStringLiteral("Total Records: 1"));
    QCOMPARE(station.storedSerials(), QStringList{"1"});

    // After a restart the grid loads nothing but that record.
    LogFixture restarted(path);
    restarted.startUp();
    QCOMPARE(restarted.fg().Rows(), 3);
}

// A frame that completes while the operator is deciding is logged at once; Yes then
// deletes it with the rest.
void RecordLogTest::framesGoOnBeingLoggedWhileTheBoxIsOpen() {
    LogFixture station(path);
    station.window.show();
    station.startUp();
    auto* Text2 = new TextField(QString(), &station.window);
    auto* Text3 = new TextField(QStringLiteral("Text3"), &station.window);
    FakeSerialPort port;
    FrameReceiver receiver({Text2, Text3, station.controls.Label1}, port,
                           {[&] { station.log->logFrame(); }, [] {}});
    QObject::connect(&port, &SerialPort::OnComm, [&] { receiver.MSComm1_OnComm(); });
    port.setInputLen(1);
    port.setPortOpen(true);

    int storedWhileOpen = -1;
    answerNextBox([&](QMessageBox* box) {
        port.receive("N1,2,3,4,5,6,7,8,");
        storedWhileOpen = int(station.log->store().count());
        box->button(QMessageBox::No)->click();
    });
    station.log->Command1_Click();
    QCOMPARE(storedWhileOpen, 1);
    QCOMPARE(station.fg().TextMatrix(1, 9), QStringLiteral("  8"));
    QCOMPARE(station.fg().Rows(), 3);

    answerNextBox([&](QMessageBox* box) {
        port.receive("N9,9,9,9,9,9,9,9,");
        box->button(QMessageBox::Yes)->click();
    });
    station.log->Command1_Click();
    QCOMPARE(station.log->store().count(), 0);
    port.receive("N5,5,5,5,5,5,5,5,");
    QCOMPARE(station.storedSerials(), QStringList{"1"});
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
    if (cause == QLatin1String("full")) {
        // The file may not grow: appends go on until the last page is full.
        station.log->store().connection().execute("PRAGMA max_page_count = 1");
    } else {
        other = std::make_unique<sqlite::Connection>(path, sqlite::Connection::Mode::ReadWrite);
        other->execute("BEGIN IMMEDIATE");
    }

    QString message;
    int serial = 0;
    for (int frame = 0; frame < 1000 && message.isEmpty(); ++frame) {
        serial = station.fg().Rows() - 1;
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
    QCOMPARE(station.fg().TextMatrix(serial, 0), QString::number(serial));
    QCOMPARE(station.fg().TextMatrix(serial, 2), QStringLiteral("  21.5"));
    QCOMPARE(station.total(), QStringLiteral("Total Records: %1").arg(serial));
    QCOMPARE(station.fg().Rows(), serial + 1);
    // While the failure lasts, appends do not wait for the lock: frames may come back to
    // back, and a wait on each would stall the receive path.
    QCOMPARE(station.log->store().busyTimeout(), 0);

    // While the failure lasts, each frame still shows and is still refused.
    QVERIFY_THROWS_EXCEPTION(StoreFailure, station.logFrame({"21.75"}));
    QCOMPARE(station.fg().TextMatrix(serial, 2), QStringLiteral("  21.75"));
    QCOMPARE(station.fg().Rows(), serial + 1);

    if (other)
        other->execute("ROLLBACK");
    else
        station.log->store().connection().execute("PRAGMA max_page_count = 1073741823");
    station.logFrame({"22"});
    QCOMPARE(station.fg().Rows(), serial + 2);
    QCOMPARE(station.fg().TextMatrix(serial, 2), QStringLiteral("  22"));
    QCOMPARE(station.log->store().busyTimeout(), LogStore::busyTimeoutMs);
    QStringList serials;
    for (int n = 1; n <= serial; ++n)
        serials << QString::number(n);
    QCOMPARE(station.storedSerials(), serials);
}

void RecordLogTest::failedDeleteLeavesEverythingAsItWas() {
    storeEarlierRecords(path, 3);
    LogFixture station(path);
    station.window.show();
    station.startUp();
    sqlite::Connection other(path, sqlite::Connection::Mode::ReadWrite);
    other.execute("BEGIN IMMEDIATE");

    answerNextBox([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    try {
        station.log->Command1_Click();
        QFAIL("the delete went through");
    } catch (const StoreFailure& failure) {
        const QString message = QString::fromUtf8(failure.what());
        QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("could not be deleted")), qPrintable(message));
    }
    other.execute("ROLLBACK");
    QCOMPARE(station.fg().Rows(), 5);
    QCOMPARE(station.fg().TextMatrix(0, 0), QStringLiteral("Sr No"));
    QCOMPARE(station.fg().TextMatrix(3, 0), QStringLiteral("3"));
    QCOMPARE(station.total(), QStringLiteral("Total Records: 3"));
    QCOMPARE(station.log->store().count(), 3);
    station.logFrame({"1"});
    QCOMPARE(station.storedSerials().last(), QStringLiteral("4"));
}

void RecordLogTest::storeThatCannotServeStopsStartUp() {
    QByteArray access(4096, '\0');
    access.replace(4, 16, QByteArray("Standard Jet DB\0", 16));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(access);
    }
    LogFixture station(path);
    QVERIFY_THROWS_EXCEPTION(StoreFailure, station.log->setFlex());
    QCOMPARE(station.fg().TextMatrix(0, 0), QString());
    QVERIFY_THROWS_EXCEPTION(StoreFailure, station.log->fillGrid());
    station.showReadings({"1"});
    QVERIFY_THROWS_EXCEPTION(StoreFailure, station.log->logFrame());
    QCOMPARE(station.fg().Rows(), 2);
    QCOMPARE(station.fg().TextMatrix(1, 0), QString());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), access);
}

// A station logs for weeks: the grid holds only the newest rows it logged, the others are
// read back from the store like the records of earlier runs, before and after delete all.
void RecordLogTest::loggedRowsAreReadBackFromTheStoreOnceStored() {
    storeEarlierRecords(path, 5);
    LogFixture station(path);
    station.window.show();
    station.startUp();
    // Reads the earlier records' block while it holds only them.
    QCOMPARE(station.fg().TextMatrix(5, 0), QStringLiteral("5"));

    const int frames = GridState::heldRowsKept + 10;
    for (int n = 0; n < frames; ++n)
        station.logFrame({"023.50"});
    const int last = station.fg().Rows() - 1;
    QCOMPARE(last, 5 + frames + 1);
    QCOMPARE(station.fg().TextMatrix(6, 0), QStringLiteral("6"));
    QCOMPARE(station.fg().TextMatrix(6, 2), QStringLiteral("23.5"));
    QCOMPARE(station.fg().TextMatrix(last - 1, 2), QStringLiteral("  023.50"));
    QCOMPARE(station.total(), QStringLiteral("Total Records: %1").arg(5 + frames));

    station.log->delRec();
    QCOMPARE(station.fg().Rows(), 2);
    for (int n = 0; n < frames; ++n)
        station.logFrame({"19.25"});
    QCOMPARE(station.fg().Rows(), frames + 2);
    QCOMPARE(station.fg().TextMatrix(1, 0), QStringLiteral("1"));
    QCOMPARE(station.fg().TextMatrix(1, 2), QStringLiteral("19.25"));
    QCOMPARE(station.fg().TextMatrix(frames, 2), QStringLiteral("  19.25"));
    QCOMPARE(station.log->store().count(), frames);
}

QTEST_MAIN(RecordLogTest)
#include "record_log_test.moc"
