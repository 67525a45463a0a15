#include "PseudoTerminal.h"
#include "link/QtSerialPort.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

void openStationSide(SerialPort& port, int number) {
    port.setCommPort(int16_t(number));
    port.setSettings(QStringLiteral("9600,N,8,1"));
    port.setInputLen(1);
    port.setPortOpen(true);
}

QString openFailure(SerialPort& port, int number) {
    try {
        openStationSide(port, number);
    } catch (const PortFailure& failure) {
        return QString::fromUtf8(failure.what());
    }
    return {};
}

} // namespace

class PtyPortTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void bytesArriveOnePerNotificationAndCommandsGoOut();
    void hungUpLineIsClosedAndReportedOnce();
    void missingDeviceIsNamedInTheMessage();
    void busyPortHasItsOwnMessage();
    void aDeviceHasOneLockUnderEveryName_data();
    void aDeviceHasOneLockUnderEveryName();
    void restLastsUntilTheAwaitedCharactersAreDue_data();
    void restLastsUntilTheAwaitedCharactersAreDue();

private:
    std::unique_ptr<PseudoTerminal> board_;
};

void PtyPortTest::init() {
    board_ = std::make_unique<PseudoTerminal>();
    QVERIFY(board_->isValid());
    qputenv("CALVENOR_COM1", board_->stationSide().toLocal8Bit());
}

void PtyPortTest::bytesArriveOnePerNotificationAndCommandsGoOut() {
    QtSerialPort port;
    openStationSide(port, 1);
    QVERIFY(port.portOpen());
    QString seen;
    int notifications = 0;
    connect(&port, &SerialPort::OnComm, this, [&] {
        ++notifications;
        seen += port.input();
    });
    const QByteArray frame = "N20.5,21,22,23,24,25,26,27,";
    board_->write(frame);
    QTRY_COMPARE(seen, QString::fromLatin1(frame));
    QCOMPARE(notifications, frame.size());

    port.setOutput(QStringLiteral("a"));
    port.setOutput(QStringLiteral("p"));
    QByteArray sent;
    QTRY_VERIFY((sent += board_->readAvailable()).size() >= 2);
    QCOMPARE(sent, QByteArray("ap"));
}

void PtyPortTest::hungUpLineIsClosedAndReportedOnce() {
    QtSerialPort port;
    openStationSide(port, 1);
    QSignalSpy lost(&port, &SerialPort::lost);
    board_->hangUp();
    QTRY_COMPARE(lost.count(), 1);
    QVERIFY(!port.portOpen());
    const QString reason = lost.at(0).at(0).toString();
    QVERIFY2(reason.contains(QStringLiteral("port 1")), qPrintable(reason));
    // A hung-up line must not keep reporting: nothing more arrives once it is closed.
    QTest::qWait(300);
    QCOMPARE(lost.count(), 1);
}

void PtyPortTest::missingDeviceIsNamedInTheMessage() {
    qputenv("CALVENOR_COM2", "/dev/calvenor-no-such-device");
    QtSerialPort port;
    const QString message = openFailure(port, 2);
    QVERIFY(!port.portOpen());
    QVERIFY2(message.contains(QStringLiteral("port 2")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("/dev/calvenor-no-such-device")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("no such device")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("CALVENOR_COM2")), qPrintable(message));
    qunsetenv("CALVENOR_COM2");
}

void PtyPortTest::busyPortHasItsOwnMessage() {
    QtSerialPort holder;
    openStationSide(holder, 1);
    QtSerialPort second;
    const QString message = openFailure(second, 1);
    QVERIFY(!second.portOpen());
    QVERIFY2(message.contains(QStringLiteral("in use by another program")), qPrintable(message));
    QVERIFY(holder.portOpen());
}

void PtyPortTest::aDeviceHasOneLockUnderEveryName_data() {
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("second");
    // "device" is the pseudo-terminal itself; the others are links in a folder of the test.
    QTest::newRow("the device, then a link to it") << "device"
                                                   << "link";
    QTest::newRow("a link, then the device") << "link"
                                             << "device";
    QTest::newRow("two links to the device") << "link"
                                             << "other-link";
    QTest::newRow("a link, then a link to the link") << "link"
                                                     << "link-to-link";
}

// Run as root too: the device's exclusive mode keeps out ordinary users only, so the
// second opening must be refused by the lock.
void PtyPortTest::aDeviceHasOneLockUnderEveryName() {
    QFETCH(QString, holder);
    QFETCH(QString, second);
    QTemporaryDir links;
    QVERIFY(links.isValid());
    const QString device = board_->stationSide();
    QVERIFY(QFile::link(device, links.filePath(QStringLiteral("link"))));
    QVERIFY(QFile::link(device, links.filePath(QStringLiteral("other-link"))));
    QVERIFY(QFile::link(links.filePath(QStringLiteral("link")),
                        links.filePath(QStringLiteral("link-to-link"))));
    const auto path = [&](const QString& name) {
        return name == u"device" ? device : links.filePath(name);
    };
    qputenv("CALVENOR_COM1", path(holder).toLocal8Bit());
    qputenv("CALVENOR_COM2", path(second).toLocal8Bit());

    QtSerialPort first;
    openStationSide(first, 1);
    QVERIFY(first.portOpen());
    QtSerialPort other;
    const QString message = openFailure(other, 2);
    QVERIFY(!other.portOpen());
    QVERIFY2(message.contains(QStringLiteral("in use by another program")), qPrintable(message));
    QVERIFY2(message.contains(path(second)), qPrintable(message));
    // Closed, the device is free under every name.
    first.setPortOpen(false);
    openStationSide(other, 2);
    QVERIFY(other.portOpen());
    qunsetenv("CALVENOR_COM2");
}

void PtyPortTest::restLastsUntilTheAwaitedCharactersAreDue_data() {
    QTest::addColumn<int>("awaited");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("restMs");

    QTest::newRow("unknown") << -1 << 9600 << 10 << QtSerialPort::restMs;
    QTest::newRow("a frame at 9600 baud") << 43 << 9600 << 10 << 45 + 2;
    QTest::newRow("one character") << 1 << 9600 << 10 << 2 + 2;
    QTest::newRow("parity and two stop bits") << 30 << 9600 << 12 << 38 + 2;
    QTest::newRow("a long frame is cut short") << 520 << 9600 << 10 << QtSerialPort::longestRestMs;
    QTest::newRow("a frame at 115200 baud") << 43 << 115200 << 10 << 4 + 2;
    QTest::newRow("no speed known") << 43 << 0 << 10 << QtSerialPort::restMs;
}

void PtyPortTest::restLastsUntilTheAwaitedCharactersAreDue() {
    QFETCH(int, awaited);
    QFETCH(int, baud);
    QFETCH(int, bits);
    QFETCH(int, restMs);
    QCOMPARE(QtSerialPort::restFor(awaited, baud, bits), restMs);
}

QTEST_MAIN(PtyPortTest)
#include "pty_port_test.moc"
