#include "store/LogStore.h"
#include "records/RecordLog.h"
#include "trend/TrendSummary.h"
#include "settings/SettingsFile.h"
#include "station/Station.h"
#include "station/StationSettings.h"
#include "support/FakeSerialPort.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The station as its fronts build it, with no window and no widgets at all: the fake
// port, a record file of the test's own, and a front that records what it is told.
namespace {

struct Told {
    Reports::Source source;
    ReportSink::Kind kind;
    QString message;
};

class RecordingSink : public ReportSink {
public:
    void show(Reports::Source source, Kind kind, const QString& message) override {
        told.push_back({source, kind, message});
    }
    void showFatal(Reports::Source source, const QString& message) override {
        told.push_back({source, Kind::Failure, message});
    }
    std::vector<Told> told;
};

QByteArray frame(const QByteArray& value) {
    QByteArray bytes("N");
    for (int i = 0; i < 8; ++i)
        bytes += value + ",";
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Started as a front starts it: the store opened, its records loaded, the defaults set.
struct Started {
    FakeSerialPort port;
    Station station;
    RecordingSink sink;

    explicit Started(const QString& store, TimeUnit unit = {})
        : station(port, store, unit) {
        station.reports().setSink(&sink);
        station.setFlex();
        station.fillGrid();
        station.setChannelDefaults();
    }
    ~Started() { station.reports().setSink(nullptr); }
};

} // namespace

class StationTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    void logsSupervisesAndNumbersOnWithoutAWindow();
    void aPortThatDoesNotOpenIsToldToTheFront();
    void aPortAwaitedAtStartIsToldWhenItOpens();
    void deleteAllKeepsTheSummaryFollowingTheFile();
    void sectionsOfAFrontAreNotToldAsMistakes();
    void stationSettings_data();
    void stationSettings();

private:
    QString store() const { return dir_->filePath(QStringLiteral("brel.mdb")); }
    std::unique_ptr<QTemporaryDir> dir_;
};

void StationTest::logsSupervisesAndNumbersOnWithoutAWindow() {
    {
        Started s(store());
        QVERIFY(s.station.start());
        s.port.receive(frame("20"));
        // Below the set point of 25 on every channel: every heater on, channel by channel,
        // for each character of the frame.
        QVERIFY(s.port.written().endsWith("acegikmo"));
        QCOMPARE(s.station.model().recordCount(), 1);
        QCOMPARE(s.station.model().channel(7).lamp, Lamp::InBand);
        s.station.setLimit(1, 15); // channel 1's high limit below its reading
        s.port.receive("x");
        QCOMPARE(s.station.model().channel(0).lamp, Lamp::OutOfBand);
        s.port.receive(frame("30"));
        QVERIFY(s.port.written().endsWith("bdfhjlnp"));
        QVERIFY(s.station.received());
        QVERIFY(s.sink.told.empty());
        s.station.closeForExit();
    }
    // Started again on its file, it numbers on from the records stored.
    Started again(store());
    QCOMPARE(again.station.model().recordCount(), 2);
    QVERIFY(again.station.start());
    again.port.receive(frame("21"));
    QCOMPARE(again.station.model().recordCount(), 3);
    QCOMPARE(LogStore::open(store())->count(), 3);
}

void StationTest::aPortThatDoesNotOpenIsToldToTheFront() {
    Started s(store());
    s.port.failOpens(QStringLiteral("No such file or directory"));
    QVERIFY(!s.station.start());
    QCOMPARE(s.station.model().port(), PortState::Closed);
    QCOMPARE(s.sink.told.size(), size_t(1));
    QCOMPARE(s.sink.told[0].source, Reports::Source::Port);
    QCOMPARE(s.sink.told[0].kind, ReportSink::Kind::Failure);
    QVERIFY2(s.sink.told[0].message.contains(QStringLiteral("No such file or directory")),
             qPrintable(s.sink.told[0].message));
    QCOMPARE(s.station.reports().lastMessage(Reports::Source::Port), s.sink.told[0].message);

    s.port.failOpens(QString());
    QVERIFY(s.station.start());
    QCOMPARE(s.station.model().port(), PortState::Open);
    QVERIFY(!s.station.reports().failing(Reports::Source::Port));
}

// The station without a window opens its port at start and, while it cannot, keeps
// trying on the schedule of a lost port, until it opens or STOP gives up.
void StationTest::aPortAwaitedAtStartIsToldWhenItOpens() {
    Started s(store(), TimeUnit(std::chrono::milliseconds(10)));
    s.port.failOpens(QStringLiteral("No such file or directory"));
    s.station.startAndAwait();
    QCOMPARE(s.station.model().port(), PortState::Reconnecting);
    QCOMPARE(s.sink.told.size(), size_t(1));
    QCOMPARE(s.sink.told[0].kind, ReportSink::Kind::Failure);
    QTRY_VERIFY(s.port.openAttempts() >= 3);
    QCOMPARE(s.sink.told.size(), size_t(1)); // told once, not at every attempt

    s.port.failOpens(QString());
    QTRY_COMPARE(s.station.model().port(), PortState::Open);
    QCOMPARE(s.sink.told.size(), size_t(2));
    QCOMPARE(s.sink.told[1].kind, ReportSink::Kind::News);
    QVERIFY2(s.sink.told[1].message.startsWith(QStringLiteral("Serial port 1 (")) &&
                 s.sink.told[1].message.contains(QStringLiteral(") is open after ")),
             qPrintable(s.sink.told[1].message));

    // STOP gives up a port still awaited.
    s.station.stop();
    s.port.failOpens(QStringLiteral("No such file or directory"));
    s.station.startAndAwait();
    s.station.stop();
    const int attempts = s.port.openAttempts();
    QCOMPARE(s.station.model().port(), PortState::Closed);
    QTest::qWait(100); // ten seconds of the schedule
    QCOMPARE(s.port.openAttempts(), attempts);
}

void StationTest::deleteAllKeepsTheSummaryFollowingTheFile() {
    Started s(store());
    QVERIFY(s.station.start());
    for (int i = 0; i < 5; ++i)
        s.port.receive(frame("22"));
    TrendSummary* summary = s.station.trend();
    QVERIFY(summary);
    QCOMPARE(summary->feed().lastRowid(), 5);

    QSignalSpy opened(&s.station, &Station::storeOpened);
    s.station.delRec();
    QCOMPARE(opened.size(), 1);
    QCOMPARE(s.station.model().recordCount(), 0);
    // The same file: the same summary, following the emptied log.
    QCOMPARE(s.station.trend(), summary);
    s.port.receive(frame("23"));
    s.port.receive(frame("23"));
    QCOMPARE(summary->feed().lastRowid(), 2);
    QVERIFY(s.sink.told.empty());
}

// The settings file holds a section only a front reads: it is told as not used unless
// the front said it reads it.
void StationTest::sectionsOfAFrontAreNotToldAsMistakes() {
    writeFile(dir_->filePath(QStringLiteral("calvenor.ini")),
              "[station]\nport = 2\n[graph]\nwidth = 900\n");
    {
        Started s(store());
        QCOMPARE(s.sink.told.size(), size_t(1));
        QCOMPARE(s.sink.told[0].source, Reports::Source::Settings);
        QVERIFY2(s.sink.told[0].message.contains(QStringLiteral("graph")),
                 qPrintable(s.sink.told[0].message));
    }
    FakeSerialPort port;
    Station station(port, store());
    RecordingSink sink;
    station.reports().setSink(&sink);
    station.knowSettings(QStringLiteral("graph"), {QStringLiteral("width")});
    station.setFlex();
    QVERIFY(sink.told.empty());
    station.reports().setSink(nullptr);
}

void StationTest::stationSettings_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QList<int>>("channel4"); // low, high, set point of channel 4
    QTest::addColumn<QString>("problem");     // a part of it, or empty for none

    const QList<int> defaults{7, 40, 25};
    QTest::newRow("none") << QByteArray() << 1 << QString() << defaults << QString();
    QTest::newRow("a port number")
        << QByteArray("[station]\nport = 12\n") << 12 << QString() << defaults << QString();
    QTest::newRow("a device") << QByteArray("[station]\nport = /dev/ttyUSB0\n") << 1
                              << QStringLiteral("/dev/ttyUSB0") << defaults << QString();
    QTest::newRow("a port past 12") << QByteArray("[station]\nport = 13\n") << 1 << QString()
                                    << defaults << QStringLiteral("port = \"13\"");
    QTest::newRow("every channel, then one of its own")
        << QByteArray("[station]\nset_point4 = 20\nset_point = 30\nlow = 5\nhigh4 = 35\n") << 1
        << QString() << QList<int>{5, 35, 20} << QString();
    QTest::newRow("a value past 100")
        << QByteArray("[station]\nhigh4 = 101\n") << 1 << QString() << defaults
        << QStringLiteral("high4 = \"101\" is not a whole number from 0 to 100");
    QTest::newRow("a value that is no number")
        << QByteArray("[station]\nlow = cold\n") << 1 << QString() << defaults
        << QStringLiteral("low = \"cold\"");
}

void StationTest::stationSettings() {
    QFETCH(QByteArray, text);
    QFETCH(int, port);
    QFETCH(QString, device);
    QFETCH(QList<int>, channel4);
    QFETCH(QString, problem);
    const QString path = dir_->filePath(QStringLiteral("calvenor.ini"));
    writeFile(path, text);
    const StationSettings settings = StationSettings::read(SettingsFile(path));
    QCOMPARE(settings.portNumber, port);
    QCOMPARE(settings.device, device);
    const StationSettings::Channel& four = settings.channels[3];
    QCOMPARE((QList<int>{four.low, four.high, four.setPoint}), channel4);
    if (problem.isEmpty())
        QCOMPARE(settings.problem, QString());
    else
        QVERIFY2(settings.problem.contains(problem), qPrintable(settings.problem));
}

QTEST_GUILESS_MAIN(StationTest)
#include "station_test.moc"
