#include "PseudoTerminal.h"
#include "app/Form1.h"
#include "link/QtSerialPort.h"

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

} // namespace

void PtyStationTest::frameFromTheBoardReachesTheDisplays() {
    PseudoTerminal board;
    QVERIFY(board.isValid());
    qputenv("CALVENOR_COM1", board.stationSide().toLocal8Bit());
    QTemporaryDir dir;
    QtSerialPort port;
    Form1 window(port, dir.filePath(QStringLiteral("brel.mdb")));
    window.Form_Load();
    window.show();

    QTest::mouseClick(window.Start, Qt::LeftButton);
    QVERIFY(port.portOpen());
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
    QTRY_VERIFY(showsPortClosed(window));
    QVERIFY(!port.portOpen());
    const QString message = window.failures().lastMessage(FailureReporter::Source::Port);
    QVERIFY2(message.contains(board.stationSide()), qPrintable(message));
    QCOMPARE(window.failures().streakLength(FailureReporter::Source::Port), 1);
    qunsetenv("CALVENOR_COM1");
}

void PtyStationTest::missingDeviceIsReportedAndPortStaysClosed() {
    qputenv("CALVENOR_COM1", "/dev/calvenor-missing");
    QTemporaryDir dir;
    QtSerialPort port;
    Form1 window(port, dir.filePath(QStringLiteral("brel.mdb")));
    window.Form_Load();
    window.show();

    QTest::mouseClick(window.Start, Qt::LeftButton);
    QVERIFY(showsPortClosed(window));
    const QString message = window.failures().lastMessage(FailureReporter::Source::Port);
    QVERIFY2(message.contains(QStringLiteral("/dev/calvenor-missing")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("CALVENOR_COM1")), qPrintable(message));
    qunsetenv("CALVENOR_COM1");
}

QTEST_MAIN(PtyStationTest)
#include "pty_station_test.moc"
