#include "alarms/AlarmList.h"
#include "alarms/Alarms.h"
#include "station/Station.h"
#include "store/LogStore.h"
#include "support/FakeSerialPort.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The alarms of the station as its fronts build it, on a record file and settings file of
// the test's own, the fake port and a clock of the test's: the events in the record file,
// a restart in alarm, delete all, the settings, and no trace of them without [alarms].
namespace {

QByteArray frame(double value) {
    QByteArray bytes("N");
    for (int i = 0; i < 8; ++i)
        bytes += QByteArray::number(value) + ",";
    return bytes;
}

struct Row {
    std::int64_t atMs, sinceMs, channel;
    QString kind, limitName;
    std::int64_t limitValue;
    double value;
};

// What the record file holds, read as another program reads it.
std::vector<Row> storedEvents(const QString& store) {
    sqlite::Connection db(store, sqlite::Connection::Mode::ReadOnly);
    std::vector<Row> rows;
    sqlite::Statement table =
        db.prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'alarm_events'");
    if (!table.step())
        return rows;
    sqlite::Statement query = db.prepare("SELECT at_ms, since_ms, channel, kind, limit_name, "
                                         "limit_value, value FROM alarm_events ORDER BY id");
    while (query.step())
        rows.push_back({query.integer(0), query.integer(1), query.integer(2), query.text(3),
                        query.text(4), query.integer(5), std::get<double>(query.value(6))});
    return rows;
}

bool hasTable(const QString& store, const char* name) {
    sqlite::Connection db(store, sqlite::Connection::Mode::ReadOnly);
    sqlite::Statement table =
        db.prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
    table.bind(1, QString::fromLatin1(name));
    return table.step();
}

// A station started as a front starts it, the port open, on the test's clock.
struct Running {
    FakeSerialPort port;
    Station station;
    std::int64_t now = 1'800'000'000'000;

    explicit Running(const QString& store)
        : station(port, store) {
        station.alarms().setClock([this] { return now; });
        station.setFlex();
        station.fillGrid();
        station.setChannelDefaults();
        station.startFeatures();
        [this] { QVERIFY(station.start()); }();
    }
    ~Running() { station.closeForExit(); }

    // What the board sends, and the round of events after it.
    void receive(const QByteArray& bytes) {
        port.receive(bytes);
        station.model().flushChanges();
    }
    void after(std::int64_t ms) {
        now += ms;
        station.alarms().check();
    }
};

} // namespace

class AlarmsStationTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    void withoutTheSectionNothingOfTheAlarmsRuns();
    void eachChannelLeavingAndReturningIsStored();
    void aReadingInsideAFrameStillCounts();
    void theDelayRunsOnTheClock();
    void theWallClockSetBackNeitherHoldsNorHurriesTheDelay();
    void aLimitMovedWhileInAlarmEndsIt();
    void aRestartInAlarmNeitherInventsNorLosesAnEvent();
    void deleteAllClearsTheEventsNotTheAlarm();
    void aSectionThatCannotBeReadIsTold_data();
    void aSectionThatCannotBeReadIsTold();

private:
    QString store() const { return dir_->filePath(QStringLiteral("brel.mdb")); }
    void writeSettings(const QByteArray& text) {
        QFile file(dir_->filePath(QStringLiteral("calvenor.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    std::unique_ptr<QTemporaryDir> dir_;
};

// The station as it was before there were alarms: no events, no tables of theirs.
void AlarmsStationTest::withoutTheSectionNothingOfTheAlarmsRuns() {
    writeSettings("[station]\nport = 1\n");
    {
        Running s(store());
        QSignalSpy counted(&s.station.alarms(), &Alarms::eventsCounted);
        s.receive(frame(45));
        s.receive(frame(20));
        QCOMPARE(s.station.model().channel(0).lamp, Lamp::InBand);
        QVERIFY(!s.station.alarms().enabled());
        QCOMPARE(counted.size(), 0);
        QVERIFY(s.station.model().takeBandCrossings().empty());
    }
    QVERIFY(!hasTable(store(), "alarm_events"));
    QVERIFY(!hasTable(store(), "alarm_state"));
}

void AlarmsStationTest::eachChannelLeavingAndReturningIsStored() {
    writeSettings("[alarms]\n");
    Running s(store());
    QSignalSpy counted(&s.station.alarms(), &Alarms::eventsCounted);
    QSignalSpy active(&s.station.alarms(), &Alarms::activeChanged);
    // Before a channel has a value its lamp is red on a reading of 0: no alarm.
    s.receive("N1");
    QCOMPARE(s.station.model().channel(3).lamp, Lamp::OutOfBand);
    QCOMPARE(counted.size(), 0);
    s.receive(",2,3,4,5,6,7,8,");
    std::vector<Row> rows = storedEvents(store());
    QCOMPARE(rows.size(), size_t(6)); // below the low limit 7: channels 1 to 6
    QVERIFY(rows.front().atMs == s.now && rows.front().channel == 1);
    QCOMPARE(rows.front().limitName, QStringLiteral("low"));

    // Channels 1 to 6 go from below the band to above it: their alarms go on. Channels 7
    // and 8 leave the band above it.
    const std::int64_t later = s.now + 1000;
    s.after(1000);
    s.receive(frame(41.5));
    rows = storedEvents(store());
    QCOMPARE(rows.size(), size_t(8));
    const Row& high = rows[6];
    QCOMPARE(high.channel, 7);
    QCOMPARE(high.kind, QStringLiteral("leaving"));
    QCOMPARE(high.limitName, QStringLiteral("high"));
    QCOMPARE(high.limitValue, 40);
    QCOMPARE(high.value, 41.5);
    QCOMPARE(high.atMs, later);

    s.receive(frame(30));
    rows = storedEvents(store());
    QCOMPARE(rows.size(), size_t(16));
    QVERIFY(std::all_of(rows.end() - 8, rows.end(),
                        [](const Row& r) { return r.kind == QLatin1String("returning"); }));
    QCOMPARE(rows[8].limitName, QStringLiteral("low")); // the limit each alarm began by
    QCOMPARE(rows[15].limitName, QStringLiteral("high"));
    QVERIFY(!s.station.alarms().anyActive());
    QCOMPARE(active.size(), 2); // on, and off again
    QCOMPARE(s.station.alarms().list().rowCount(), 16);
    QCOMPARE(s.station.alarms().list().eventAt(0).kind, AlarmKind::Returning);
    QVERIFY(s.station.alarms().list().eventAt(0).id > 0);
}

// Several frames read in one go are judged after them, yet every change of the lamp
// between them counts.
void AlarmsStationTest::aReadingInsideAFrameStillCounts() {
    writeSettings("[alarms]\ndelay = 0\n");
    Running s(store());
    s.receive(frame(30));
    s.port.receive(frame(45) + frame(30));
    s.station.model().flushChanges();
    QCOMPARE(storedEvents(store()).size(), size_t(16));
}

void AlarmsStationTest::theDelayRunsOnTheClock() {
    writeSettings("[alarms]\ndelay = 10\n");
    Running s(store());
    s.receive(frame(30));
    const std::int64_t left = s.now;
    s.receive(frame(45));
    s.after(9999);
    QVERIFY(storedEvents(store()).empty());
    s.after(1);
    const std::vector<Row> rows = storedEvents(store());
    QCOMPARE(rows.size(), size_t(8));
    QCOMPARE(rows[0].sinceMs, left);
    QCOMPARE(rows[0].atMs, left + 10000);
    // Back for less than the delay, and out again: the alarm goes on.
    s.receive(frame(39));
    s.after(5000);
    s.receive(frame(45));
    s.after(20000);
    QCOMPARE(storedEvents(store()).size(), size_t(8));
    QVERIFY(s.station.alarms().anyActive());
}

// The delay runs on the steady clock; the events carry the wall clock's time.
void AlarmsStationTest::theWallClockSetBackNeitherHoldsNorHurriesTheDelay() {
    writeSettings("[alarms]\ndelay = 10\n");
    Running s(store());
    std::int64_t wall = s.now;
    std::int64_t steady = 5000;
    s.station.alarms().setClocks([&] { return wall; }, [&] { return steady; });
    s.receive(frame(30));
    s.receive(frame(45));
    wall -= 3600 * 1000; // set back an hour
    steady += 10000;
    wall += 10000;
    s.station.alarms().check();
    std::vector<Row> rows = storedEvents(store());
    QCOMPARE(rows.size(), size_t(8));
    QCOMPARE(rows[0].atMs, wall);
    QCOMPARE(rows[0].sinceMs, wall - 10000);
    // Set forward a day: the end still waits its delay.
    s.receive(frame(30));
    wall += 24 * 3600 * 1000;
    steady += 9999;
    s.station.alarms().check();
    QCOMPARE(storedEvents(store()).size(), size_t(8));
    steady += 1;
    s.station.alarms().check();
    rows = storedEvents(store());
    QCOMPARE(rows.size(), size_t(16));
    QCOMPARE(rows.back().atMs, wall);
}

void AlarmsStationTest::aLimitMovedWhileInAlarmEndsIt() {
    writeSettings("[alarms]\n");
    Running s(store());
    s.receive(frame(45));
    s.station.setLimit(2 * 4 + 1, 50); // channel 4's high limit above the reading
    s.station.model().flushChanges();
    // Until the next pass the lamp shows what it showed, and so does the alarm.
    QVERIFY(s.station.alarms().judge().state(4).active);
    s.receive("N");
    const std::vector<Row> rows = storedEvents(store());
    QCOMPARE(rows.size(), size_t(9));
    QCOMPARE(rows.back().channel, 5);
    QCOMPARE(rows.back().kind, QStringLiteral("returning"));
    QCOMPARE(rows.back().limitValue, 50);
    QCOMPARE(rows.back().value, 45.0);
}

// A station ended while in alarm goes on from it: the alarm still outside is no new one,
// and its end when the reading is back is stored.
void AlarmsStationTest::aRestartInAlarmNeitherInventsNorLosesAnEvent() {
    writeSettings("[alarms]\ndelay = 2\n");
    {
        Running s(store());
        s.receive(frame(45));
        s.after(2000);
        QCOMPARE(storedEvents(store()).size(), size_t(8));
    }
    {
        Running again(store());
        QVERIFY(again.station.alarms().anyActive());
        QCOMPARE(again.station.alarms().list().rowCount(), 8);
        again.receive(frame(46));
        again.after(60000);
        QCOMPARE(storedEvents(store()).size(), size_t(8));
        again.receive(frame(30));
        again.after(1000);
        QCOMPARE(storedEvents(store()).size(), size_t(8)); // within the delay
    }
    // Ended back inside before the delay passed: its end is not lost.
    Running third(store());
    third.receive(frame(30));
    third.after(2000);
    const std::vector<Row> rows = storedEvents(store());
    QCOMPARE(rows.size(), size_t(16));
    QCOMPARE(rows.back().kind, QStringLiteral("returning"));
    QVERIFY(!third.station.alarms().anyActive());
}

void AlarmsStationTest::deleteAllClearsTheEventsNotTheAlarm() {
    writeSettings("[alarms]\n");
    {
        Running s(store());
        s.receive(frame(45));
        QCOMPARE(storedEvents(store()).size(), size_t(8));
        s.station.delRec();
        QVERIFY(storedEvents(store()).empty());
        QCOMPARE(s.station.alarms().list().rowCount(), 0);
        QVERIFY(s.station.alarms().anyActive());
        s.receive(frame(46));
        QVERIFY(storedEvents(store()).empty());
    }
    Running again(store());
    QVERIFY(again.station.alarms().anyActive());
    again.receive(frame(47));
    QVERIFY(storedEvents(store()).empty());
    again.receive(frame(30));
    QCOMPARE(storedEvents(store()).size(), size_t(8));
}

void AlarmsStationTest::aSectionThatCannotBeReadIsTold_data() {
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QString>("told");
    QTest::newRow("delay not a number") << QByteArray("delay = ten\n") << "delay = \"ten\"";
    QTest::newRow("delay too long") << QByteArray("delay = 3601\n") << "from 0 to 3600";
    QTest::newRow("a switch neither true nor false") << QByteArray("sound = loud\n") << "sound";
    QTest::newRow("a key misspelled") << QByteArray("notfy = true\n") << "did you mean notify";
}

// The alarms do not start on a section that cannot be read, and start-up says why.
void AlarmsStationTest::aSectionThatCannotBeReadIsTold() {
    QFETCH(QByteArray, section);
    QFETCH(QString, told);
    writeSettings("[alarms]\n" + section);
    FakeSerialPort port;
    Station station(port, store());
    QStringList messages;
    struct Sink : ReportSink {
        QStringList& messages;
        explicit Sink(QStringList& m)
            : messages(m) {}
        void show(Reports::Source, Kind, const QString& message) override { messages << message; }
        void showFatal(Reports::Source, const QString& message) override { messages << message; }
    } sink(messages);
    station.reports().setSink(&sink);
    station.setFlex();
    station.reports().setSink(nullptr);
    QVERIFY2(messages.join(u'\n').contains(told), qPrintable(messages.join(u'\n')));
    const bool misspelled = section.startsWith("notfy");
    QCOMPARE(station.alarms().enabled(), misspelled);
}

QTEST_GUILESS_MAIN(AlarmsStationTest)
#include "alarms_station_test.moc"
