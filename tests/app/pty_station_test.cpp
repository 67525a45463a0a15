#include "PseudoTerminal.h"
#include "app/Form1.h"
#include "link/QtSerialPort.h"
#include "station/Station.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

// The station on its real serial backend, with a pseudo-terminal as the board.
class PtyStationTest : public QObject {
    Q_OBJECT
private slots:
    void frameFromTheBoardReachesTheDisplays();
    void missingDeviceIsReportedAndPortStaysClosed();
};

namespace {

bool showsPortClosed(const Form1& w) {
    return w.Start->isEnabled() && !w.stopcmd->isEnabled() && w.VScroll3->isEnabled();
}

// The station started as the program starts it, with port 1 mapped to a device, and
// START pressed.
struct StationOnDevice {
    QTemporaryDir dir;
    QtSerialPort port;
    std::unique_ptr<Station> station;
    std::unique_ptr<Form1> window;

    explicit StationOnDevice(const QString& device) {
        qputenv("CALVENOR_COM1", device.toLocal8Bit());
        station = std::make_unique<Station>(port, dir.filePath(QStringLiteral("brel.mdb")));
        window = std::make_unique<Form1>(*station);
        window->Form_Load();
        window->show();
        QTest::mouseClick(window->Start, Qt::LeftButton);
    }
    ~StationOnDevice() { qunsetenv("CALVENOR_COM1"); }
    QString portMessage() const { return window->failures().lastMessage(Reports::Source::Port); }
};

} // namespace

void PtyStationTest::frameFromTheBoardReachesTheDisplays() {
    PseudoTerminal board;
    QVERIFY(board.isValid());
    StationOnDevice station(board.stationSide());
    Form1& window = *station.window;
    QVERIFY(station.port.portOpen());
    QVERIFY(!window.Start->isEnabled());

    board.write("N20.5,21,22,23,24,25,26,27.5,");
    QTRY_COMPARE(window.Label1[7]->text(), QStringLiteral("  27.5"));
    const QStringList expected{"  20.5", "  21", "  22", "  23", "  24", "  25", "  26", "  27.5"};
    for (int i = 0; i < 8; ++i)
        QCOMPARE(window.Label1[size_t(i)]->text(), expected[i]);

    // The board hears the heater commands: the pass after the last separator judges the
    // new readings against the set points of 25 (channel 5 stands at it and gets nothing).
    QByteArray commands;
    QTRY_VERIFY((commands += board.readAvailable()).endsWith("aceginp"));
    for (const char letter : commands)
        QVERIFY2(letter >= 'a' && letter <= 'p', commands.constData());

    board.hangUp();
    QTRY_COMPARE(window.model().port(), PortState::Reconnecting);
    window.stopcmd->click();
    QVERIFY(showsPortClosed(window));
    QVERIFY(!station.port.portOpen());
    const QString message = station.portMessage();
    QVERIFY2(message.contains(board.stationSide()), qPrintable(message));
    QCOMPARE(window.failures().streakLength(Reports::Source::Port), 1);
}

void PtyStationTest::missingDeviceIsReportedAndPortStaysClosed() {
    StationOnDevice station(QStringLiteral("/dev/calvenor-missing"));
    QVERIFY(showsPortClosed(*station.window));
    const QString message = station.portMessage();
    QVERIFY2(message.contains(QStringLiteral("/dev/calvenor-missing")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("CALVENOR_COM1")), qPrintable(message));
}

QTEST_MAIN(PtyStationTest)
#include "pty_station_test.moc"
