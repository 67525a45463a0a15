#include "link/PortMapping.h"
#include "records/RecordLog.h"
#include "settings/SettingsFile.h"
#include "station/HeadlessStation.h"
#include "station/KeptSettings.h"
#include "station/PortsSettings.h"
#include "station/Station.h"
#include "station/StationSettings.h"
#include "store/LogStore.h"
#include "support/FakeSerialPort.h"
#include "support/RecordingSink.h"
#include "trend/TrendSummary.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The station as its fronts build it, with no window and no widgets at all: the fake
// port, a record file of the test's own, and a front that records what it is told.
namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Low, high and set point of every channel, in order.
QList<int> settingsOf(const Station& station) {
    QList<int> values;
    for (int chan = 0; chan < StationModel::channelCount; ++chan) {
        const ChannelState& channel = station.model().channel(chan);
        values << channel.low << channel.high << channel.setPoint;
    }
    return values;
}

QList<int> defaultSettings() {
    QList<int> values;
    for (int chan = 0; chan < StationModel::channelCount; ++chan)
        values << 7 << 40 << 25;
    return values;
}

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
    void portsSettings_data();
    void portsSettings();
    void portsOfTheSettingsFileOpenTheirDevices();
    void keptSettingsOutliveARestart();
    void withoutKeepEveryStartHasTheDefaults();
    void aDamagedStateFileIsToldOnceAndTheDefaultsUsed_data();
    void aDamagedStateFileIsToldOnceAndTheDefaultsUsed();
    void aStateFileThatCannotBeWrittenIsToldOnceAndWhenItCanAgain();
    void withoutAWindowKeptSettingsHoldWhereStationGivesNone();

private:
    QString store() const { return dir_->filePath(QStringLiteral("brel.mdb")); }
    QString settingsPath() const { return dir_->filePath(QStringLiteral("calvenor.ini")); }
    QString statePath() const { return dir_->filePath(QStringLiteral("calvenor.state")); }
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

void StationTest::portsSettings_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("port3");
    QTest::addColumn<QString>("port12");
    QTest::addColumn<QString>("problem"); // a part of it, or empty for none

    const QString byId = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0");
    QTest::newRow("none") << QByteArray() << QString() << QString() << QString();
    QTest::newRow("a device by id and one by name")
        << ("[ports]\n3 = " + byId.toUtf8() + "\n12 = /dev/ttyUSB0   ; the bench's\n") << byId
        << QStringLiteral("/dev/ttyUSB0") << QString();
    QTest::newRow("an empty value names none")
        << QByteArray("[ports]\n3 =\n12 = /dev/ttyACM0\n") << QString()
        << QStringLiteral("/dev/ttyACM0") << QString();
    QTest::newRow("a device that is no path")
        << QByteArray("[ports]\n3 = ttyUSB0\n12 = /dev/ttyUSB0\n") << QString() << QString()
        << QStringLiteral("3 = \"ttyUSB0\" is not the path of a device");
    QTest::newRow("a line that cannot be read")
        << QByteArray("[ports]\n3 = \"/dev/ttyUSB0\n") << QString() << QString()
        << QStringLiteral("line 2, 3");
}

void StationTest::portsSettings() {
    QFETCH(QByteArray, text);
    QFETCH(QString, port3);
    QFETCH(QString, port12);
    QFETCH(QString, problem);
    writeFile(settingsPath(), text);
    const PortsSettings settings = PortsSettings::read(SettingsFile(settingsPath()));
    QCOMPARE(settings.devices[3], port3);
    QCOMPARE(settings.devices[12], port12);
    if (problem.isEmpty())
        QCOMPARE(settings.problem, QString());
    else
        QVERIFY2(settings.problem.contains(problem), qPrintable(settings.problem));
}

// [ports] gives every front its devices, at start and when the file is read again; the
// environment's variable wins over it.
void StationTest::portsOfTheSettingsFileOpenTheirDevices() {
    qunsetenv("CALVENOR_COM3");
    qunsetenv("CALVENOR_COM4");
    writeFile(settingsPath(), "[ports]\n3 = /dev/serial/by-id/usb-bench\n4 = /dev/ttyUSB4\n");
    {
        Started s(store());
        QVERIFY(s.sink.told.empty());
        QCOMPARE(deviceForPort(3), QStringLiteral("/dev/serial/by-id/usb-bench"));
        QCOMPARE(deviceForPort(4), QStringLiteral("/dev/ttyUSB4"));
        qputenv("CALVENOR_COM3", "/dev/pts/77");
        QCOMPARE(deviceForPort(3), QStringLiteral("/dev/pts/77"));
        qunsetenv("CALVENOR_COM3");

        writeFile(settingsPath(), "[ports]\n4 = /dev/ttyACM0\n5 = ttyS1\n");
        s.station.reloadSettings();
        QCOMPARE(s.sink.told.size(), size_t(1));
        QVERIFY2(s.sink.told[0].message.contains(QStringLiteral("In [ports] of")),
                 qPrintable(s.sink.told[0].message));
        // A section that cannot be used names no device: every port is its own again.
        QCOMPARE(deviceForPort(3), QStringLiteral("/dev/ttyS2"));
        QCOMPARE(deviceForPort(4), QStringLiteral("/dev/ttyS3"));

        writeFile(settingsPath(), "[ports]\n4 = /dev/ttyACM0\n");
        s.station.reloadSettings();
        QCOMPARE(deviceForPort(4), QStringLiteral("/dev/ttyACM0"));
    }
    writeFile(settingsPath(), QByteArray());
    Started again(store());
    QCOMPARE(deviceForPort(4), QStringLiteral("/dev/ttyS3"));
}

// A station that keeps its settings starts with those of its last run, each change kept
// as it comes, in the state file beside the graph's place; the settings file is the
// user's and keeps every byte.
void StationTest::keptSettingsOutliveARestart() {
    const QByteArray settings = "; the bench\n[channels]\nkeep = true\n";
    writeFile(settingsPath(), settings);
    writeFile(statePath(), "[graph]\nwidth=700\n");
    QList<int> expected = defaultSettings();
    {
        Started s(store());
        QCOMPARE(settingsOf(s.station), expected);
        s.station.setLimit(6, 12); // channel 3's low limit
        s.station.setSetPoint(3, 60);
        s.station.model().flushChanges();
        s.station.setLimit(15, 100); // channel 7's high limit, kept in a write of its own
        s.station.model().flushChanges();
        s.station.keptSettings().waitForWrites();
        QVERIFY(s.sink.told.empty());
        // What the graph keeps beside them is not lost.
        QVERIFY(s.station.state().keep(QStringLiteral("graph"), {{QStringLiteral("x"), 40}}));
    }
    expected[9] = 12;
    expected[11] = 60;
    expected[22] = 100;
    {
        Started again(store());
        QCOMPARE(settingsOf(again.station), expected);
        QVERIFY(again.sink.told.empty());
        QCOMPARE(again.station.state().value(QStringLiteral("graph"), QStringLiteral("width")),
                 QVariant(QStringLiteral("700")));
        QCOMPARE(again.station.state().value(QStringLiteral("graph"), QStringLiteral("x")),
                 QVariant(QStringLiteral("40")));
        again.station.setLimit(6, 0);
    }
    // Ended before the change was announced, the station still kept it.
    expected[9] = 0;
    Started third(store());
    QCOMPARE(settingsOf(third.station), expected);
    QCOMPARE(readFile(settingsPath()), settings);
}

// Without keep, every start is at 7, 40 and 25, whatever the state file holds, and
// nothing is written into it.
void StationTest::withoutKeepEveryStartHasTheDefaults() {
    writeFile(settingsPath(), "[channels]\nkeep = true\n");
    {
        Started s(store());
        s.station.setLimit(0, 3);
        s.station.model().flushChanges();
    }
    const QByteArray kept = readFile(statePath());
    QVERIFY(kept.contains("low1=3"));
    writeFile(settingsPath(), "[channels]\nname1 = Kettle\n");
    Started s(store());
    QCOMPARE(settingsOf(s.station), defaultSettings());
    s.station.setLimit(0, 9);
    s.station.model().flushChanges();
    s.station.keptSettings().waitForWrites();
    QCOMPARE(readFile(statePath()), kept);
    QVERIFY(s.sink.told.empty());
}

void StationTest::aDamagedStateFileIsToldOnceAndTheDefaultsUsed_data() {
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QString>("told"); // a part of the report

    QByteArray whole = "[channels]\n";
    for (int chan = 1; chan <= 8; ++chan)
        whole += QStringLiteral("low%1=5\nhigh%1=50\nset_point%1=30\n").arg(chan).toUtf8();
    QTest::newRow("a value out of range")
        << QByteArray(whole).replace("high3=50", "high3=300") << QStringLiteral("high3 = \"300\"");
    QTest::newRow("a value that is no number")
        << QByteArray(whole).replace("low8=5", "low8=warm") << QStringLiteral("low8 = \"warm\"");
    QTest::newRow("a value with a terminal's escape")
        << QByteArray(whole).replace("low8=5", "low8=\x1b[2J5")
        << QStringLiteral("line 23, low8: its value holds a control character (U+001B)");
    QTest::newRow("a value missing")
        << QByteArray(whole).replace("set_point2=30\n", "") << QStringLiteral("lacks set_point2");
    QTest::newRow("a line that is none of the file's")
        << QByteArray(whole).replace("[channels]", "[channels")
        << QStringLiteral("line 1 is not a section");
    QTest::newRow("bytes that are no text")
        << whole + QByteArray("\x00\x01\xff\xfe[graph\x00]\n\xc3", 14)
        << QStringLiteral("bytes that are not text");
}

void StationTest::aDamagedStateFileIsToldOnceAndTheDefaultsUsed() {
    QFETCH(QByteArray, state);
    QFETCH(QString, told);
    writeFile(settingsPath(), "[channels]\nkeep = true\n");
    writeFile(statePath(), state);
    {
        Started s(store());
        QCOMPARE(settingsOf(s.station), defaultSettings());
        QCOMPARE(s.sink.told.size(), size_t(1));
        const QString message = s.sink.told[0].message;
        QCOMPARE(s.sink.told[0].source, Reports::Source::Settings);
        QVERIFY2(message.contains(QStringLiteral("cannot be read from the state file %1: it is "
                                                 "damaged")
                                      .arg(QDir::toNativeSeparators(statePath()))),
                 qPrintable(message));
        QVERIFY2(message.contains(told), qPrintable(message));
        // The next change is kept, and mends the file.
        s.station.setSetPoint(1, 44);
        s.station.model().flushChanges();
        s.station.keptSettings().waitForWrites();
        QCoreApplication::processEvents();
        QCOMPARE(s.sink.told.size(), size_t(1));
    }
    Started again(store());
    QList<int> expected = defaultSettings();
    expected[5] = 44;
    QCOMPARE(settingsOf(again.station), expected);
    QVERIFY(again.sink.told.empty());
}

// A state file whose folder cannot be made (a file stands in its place) is told at the
// first change it cannot keep, not at every one, and the first it keeps again says so.
void StationTest::aStateFileThatCannotBeWrittenIsToldOnceAndWhenItCanAgain() {
    writeFile(settingsPath(), "[channels]\nkeep = true\n");
    const QString blocker = dir_->filePath(QStringLiteral("state"));
    writeFile(blocker, "not a folder");
    StationFiles files;
    files.store = store();
    files.settings = settingsPath();
    files.state = blocker + QStringLiteral("/calvenor.state");
    FakeSerialPort port;
    Station station(port, files);
    RecordingSink sink;
    station.reports().setSink(&sink);
    station.setFlex();
    station.fillGrid();
    station.setChannelDefaults();
    const auto change = [&](std::int16_t value) {
        station.setLimit(2, value);
        station.model().flushChanges();
        station.keptSettings().waitForWrites();
        QCoreApplication::processEvents();
    };
    change(1);
    change(2);
    QCOMPARE(sink.told.size(), size_t(1));
    QCOMPARE(sink.told[0].kind, ReportSink::Kind::Failure);
    QVERIFY2(sink.told[0].message.contains(QStringLiteral("cannot be kept in the state file")),
             qPrintable(sink.told[0].message));
    QVERIFY(QFile::remove(blocker));
    change(3);
    QCOMPARE(sink.told.size(), size_t(2));
    QCOMPARE(sink.told[1].kind, ReportSink::Kind::News);
    QVERIFY2(sink.told[1].message.contains(QStringLiteral("are kept in the state file")),
             qPrintable(sink.told[1].message));
    QVERIFY(readFile(files.state).contains("low2=3"));
    station.reports().setSink(nullptr);
}

// The station without a window: what [station] gives holds, at start and when the file is
// read again; with keep, what it leaves out is kept from the last run.
void StationTest::withoutAWindowKeptSettingsHoldWhereStationGivesNone() {
    QByteArray kept = "[channels]\n";
    for (int chan = 1; chan <= 8; ++chan)
        kept += QStringLiteral("low%1=10\nhigh%1=50\nset_point%1=30\n").arg(chan).toUtf8();
    writeFile(statePath(), kept);
    writeFile(settingsPath(), "[channels]\nkeep = true\n[station]\nhigh = 35\nset_point2 = 20\n");
    QList<int> expected;
    for (int chan = 0; chan < 8; ++chan)
        expected << 10 << 35 << (chan == 1 ? 20 : 30);
    {
        FakeSerialPort port;
        Station station(port, store());
        HeadlessStation headless(station);
        QCOMPARE(headless.start(), std::nullopt);
        QCOMPARE(settingsOf(station), expected);
        station.setLimit(0, 12); // as a Modbus client may
        writeFile(settingsPath(),
                  "[channels]\nkeep = true\n[station]\nhigh = 36\nset_point2 = 20\n");
        headless.reload();
        expected[0] = 12;
        for (int chan = 0; chan < 8; ++chan)
            expected[3 * chan + 1] = 36;
        QCOMPARE(settingsOf(station), expected);
        station.model().flushChanges();
        station.closeForExit();
    }
    {
        FakeSerialPort port;
        Station station(port, store());
        HeadlessStation headless(station);
        QCOMPARE(headless.start(), std::nullopt);
        QCOMPARE(settingsOf(station), expected);
        station.closeForExit();
    }
    // Without keep, [station] and its defaults hold, as ever.
    writeFile(settingsPath(), "[station]\nhigh = 36\n");
    FakeSerialPort port;
    Station station(port, store());
    HeadlessStation headless(station);
    QCOMPARE(headless.start(), std::nullopt);
    expected = defaultSettings();
    for (int chan = 0; chan < 8; ++chan)
        expected[3 * chan + 1] = 36;
    QCOMPARE(settingsOf(station), expected);
    station.closeForExit();
}

QTEST_GUILESS_MAIN(StationTest)
#include "station_test.moc"
