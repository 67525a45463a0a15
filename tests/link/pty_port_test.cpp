/*
 * Runs QtSerialPort against real pseudo-terminals, and the device listing and port mapping against
 * folders of symbolic links. Before a test, init() makes a new board and puts its path in the
 * environment variable that port 1 is opened by. Bytes written to the board come back through
 * OnComm and input(), and setOutput() is read on the board's side. The environment and the port
 * settings belong to the whole process, so tests that use other port numbers clear what they set.
 * The rest times at the end are plain arithmetic and need no open port.
 */
#include "PseudoTerminal.h"
#include "link/PortMapping.h"
#include "link/QtSerialPort.h"
#include "link/SerialDevices.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The number, settings and input length are in place before the port opens. A refused opening
// leaves as a PortFailure, which openFailure() turns into text.
void openStationSide(SerialPort& port, int number) {
    port.setCommPort(int16_t(number));
    port.setSettings(QStringLiteral("9600,N,8,1"));
    port.setInputLen(1);
    port.setPortOpen(true);
}

// Returns the message of the failure, or an empty string if the port opened, so a caller's
// contains() check fails when no error came.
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
    void devicesPresentAreListedByIdFirst();
    void aPortTheSettingsNameOpensThatDevice();
    void busyPortHasItsOwnMessage();
    void aDeviceHasOneLockUnderEveryName_data();
    void aDeviceHasOneLockUnderEveryName();
    void restLastsUntilTheAwaitedCharactersAreDue_data();
    void restLastsUntilTheAwaitedCharactersAreDue();

private:
    std::unique_ptr<PseudoTerminal> board_;
};

// Qt Test runs this before each test function and each data row, so a board hung up by one test is
// replaced for the next.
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
    // With an input length of 1, a burst written in one call still has to give one notification
    // per byte.
    QCOMPARE(notifications, frame.size());

    port.setOutput(QStringLiteral("a"));
    port.setOutput(QStringLiteral("p"));
    QByteArray sent;
    // The macro evaluates its expression repeatedly, so each try appends what has newly arrived;
    // the two commands may come in separate reads.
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
    // The signal's first argument is the reason, which has to name the port by its number.
    const QString reason = lost.at(0).at(0).toString();
    QVERIFY2(reason.contains(QStringLiteral("port 1")), qPrintable(reason));
    // A hung-up line must not keep reporting: nothing more arrives once it is closed.
    QTest::qWait(300);
    QCOMPARE(lost.count(), 1);
}

void PtyPortTest::missingDeviceIsNamedInTheMessage() {
    // Port 2 is used because init() has already given port 1 a working device.
    qputenv("CALVENOR_COM2", "/dev/calvenor-no-such-device");
    QtSerialPort port;
    const QString message = openFailure(port, 2);
    QVERIFY(!port.portOpen());
    QVERIFY2(message.contains(QStringLiteral("port 2")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("/dev/calvenor-no-such-device")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("no such device")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("CALVENOR_COM2")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("[ports]")), qPrintable(message));
    // The devices that are there, as the listing gives them.
    const std::vector<SerialDevice> present = serialDevices();
    // Built from the machine's own listing, so the test holds with or without serial devices
    // attached.
    const QString listed =
        present.empty()
            ? QStringLiteral("No serial device is present.")
            : QStringLiteral("Serial devices present: %1.").arg(serialDevicesText(present));
    QVERIFY2(message.contains(listed), qPrintable(message));
    qunsetenv("CALVENOR_COM2");
}

// A tree of the test's own stands for the machine's: links made as udev makes them, to
// pseudo-terminals standing for the adapters, and the UART types the kernel gives.
void PtyPortTest::devicesPresentAreListedByIdFirst() {
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir tree(root.path());
    // Only ttyS0 and ttyS1 get a folder under sys. The other ttyS names have no type to read, and
    // the expected list shows that they are kept.
    for (const char* folder : {"dev/serial/by-id", "sys/class/tty/ttyS0", "sys/class/tty/ttyS1"})
        QVERIFY(tree.mkpath(QString::fromLatin1(folder)));
    const PseudoTerminal second;
    QVERIFY(second.isValid());
    const auto link = [&](const QString& target, const char* name) {
        QVERIFY2(QFile::link(target, tree.filePath(QString::fromLatin1(name))), name);
    };
    link(board_->stationSide(), "dev/ttyUSB0");
    link(second.stationSide(), "dev/ttyACM0");
    link(second.stationSide(), "dev/ttyS10");
    // Made after ttyS10 but expected before it: the numbers are compared as numbers, not as text.
    link(second.stationSide(), "dev/ttyS2");
    link(board_->stationSide(), "dev/ttyS0");
    link(board_->stationSide(), "dev/ttyS1");                  // a UART the kernel names, not there
    link(QStringLiteral("/dev/calvenor-gone"), "dev/ttyUSB1"); // unplugged
    // Relative to the link's own folder, two levels up is dev. The listing must show /dev/ttyUSB0
    // in brackets, the next step of the chain, and not the pseudo-terminal it finally leads to.
    link(QStringLiteral("../../ttyUSB0"), "dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0");
    link(QStringLiteral("../../ttyACM0"), "dev/serial/by-id/usb-Arduino_Uno_7573-if00");
    // Leads to ttyUSB1, whose own target does not exist, so both names must be left out.
    link(QStringLiteral("../../ttyUSB1"), "dev/serial/by-id/usb-Prolific_PL2303-if00-port0");
    // Neither this name, which has no number, nor console may be listed, although both lead to a
    // device that exists.
    link(board_->stationSide(), "dev/ttyUSBX");
    link(board_->stationSide(), "dev/console");
    // The file is closed when the lambda returns, so the text is on disk before the listing reads
    // it.
    const auto write = [&](const char* name, const QByteArray& text) {
        QFile file(tree.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    // Type 4 keeps ttyS0 in the list, while type 0 takes ttyS1 out, although both links lead to
    // the same terminal.
    write("sys/class/tty/ttyS0/type", "4\n");
    write("sys/class/tty/ttyS1/type", "0\n");

    QStringList listed;
    for (const SerialDevice& device : serialDevices(root.path()))
        listed << serialDeviceText(device);
    // Names by id come first, in alphabetical order, then ttyUSB, ttyACM and ttyS. A device with a
    // name by id is listed again under its plain name. The paths start at /dev, without the
    // temporary root.
    const QStringList expected{
        QStringLiteral("/dev/serial/by-id/usb-Arduino_Uno_7573-if00 (/dev/ttyACM0)"),
        QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0 (/dev/ttyUSB0)"),
        QStringLiteral("/dev/ttyUSB0"),
        QStringLiteral("/dev/ttyACM0"),
        QStringLiteral("/dev/ttyS0"),
        QStringLiteral("/dev/ttyS2"),
        QStringLiteral("/dev/ttyS10"),
    };
    QCOMPARE(listed, expected);
    // The limit of 2 writes out two of the seven entries and counts the rest: 7 - 2 = 5.
    QCOMPARE(serialDevicesText(serialDevices(root.path()), 2),
             expected[0] + QStringLiteral(", ") + expected[1] + QStringLiteral(" and 5 more"));
    // This root has no dev folder below it, which gives an empty list and not an error.
    QVERIFY(serialDevices(tree.filePath(QStringLiteral("sys"))).empty());
}

// A device the settings give a port opens under that number; the environment's wins.
void PtyPortTest::aPortTheSettingsNameOpensThatDevice() {
    QTemporaryDir links;
    QVERIFY(links.isValid());
    const QString byId = links.filePath(QStringLiteral("usb-FTDI_FT232R_A50285BI-if00-port0"));
    QVERIFY(QFile::link(board_->stationSide(), byId));
    // The environment takes precedence, so a value left there would hide the setting under test.
    qunsetenv("CALVENOR_COM7");
    setPortDevice(7, byId);
    QCOMPARE(deviceForPort(7), byId);
    {
        // The inner block closes the port before the mapping is changed.
        QtSerialPort port;
        openStationSide(port, 7);
        QVERIFY(port.portOpen());
        QString seen;
        connect(&port, &SerialPort::OnComm, this, [&] { seen += port.input(); });
        board_->write("N");
        QTRY_COMPARE(seen, QStringLiteral("N"));
    }
    qputenv("CALVENOR_COM7", "/dev/calvenor-no-such-device");
    QCOMPARE(deviceForPort(7), QStringLiteral("/dev/calvenor-no-such-device"));
    qunsetenv("CALVENOR_COM7");
    setPortDevice(7, QString());
    // With neither a setting nor a variable, the number maps to the ttyS device one lower: port 7
    // gives /dev/ttyS6.
    QCOMPARE(deviceForPort(7), QStringLiteral("/dev/ttyS6"));
}

void PtyPortTest::busyPortHasItsOwnMessage() {
    QtSerialPort holder;
    openStationSide(holder, 1);
    QtSerialPort second;
    const QString message = openFailure(second, 1);
    QVERIFY(!second.portOpen());
    QVERIFY2(message.contains(QStringLiteral("in use by another program")), qPrintable(message));
    // The refused second opening must not disturb the port that already holds the device.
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
    // The lock has to follow the chain to its end; resolving one link would give "link" and not
    // the device.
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
    // Gives the full path for a name from the data rows.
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
    // The message gives the path the user configured, not the device it resolves to.
    QVERIFY2(message.contains(path(second)), qPrintable(message));
    // Closed, the device is free under every name.
    first.setPortOpen(false);
    // The same object is used again, so a refused opening must leave it able to open later.
    openStationSide(other, 2);
    QVERIFY(other.portOpen());
    qunsetenv("CALVENOR_COM2");
}

// The rest is awaited * bits * 1000 / baud in milliseconds, rounded up, plus 2. Bits are those on
// the line per character: 10 for a start bit, eight data bits and a stop bit.
void PtyPortTest::restLastsUntilTheAwaitedCharactersAreDue_data() {
    QTest::addColumn<int>("awaited");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("restMs");

    QTest::newRow("unknown") << -1 << 9600 << 10 << QtSerialPort::restMs;
    // 43 * 10 / 9600 s is 44.8 ms, rounded up to 45.
    QTest::newRow("a frame at 9600 baud") << 43 << 9600 << 10 << 45 + 2;
    // 1.04 ms becomes 2, which shows that the time is rounded up and not to the nearest.
    QTest::newRow("one character") << 1 << 9600 << 10 << 2 + 2;
    // Parity and a second stop bit make 12 bits: 30 * 12 / 9600 s is 37.5 ms, rounded up to 38.
    QTest::newRow("parity and two stop bits") << 30 << 9600 << 12 << 38 + 2;
    // The characters would take about 542 ms, so the upper limit applies.
    QTest::newRow("a long frame is cut short") << 520 << 9600 << 10 << QtSerialPort::longestRestMs;
    QTest::newRow("a frame at 115200 baud") << 43 << 115200 << 10 << 4 + 2;
    // A speed of 0 gives no time per character, so the default rest is used, as when the number
    // awaited is unknown.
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
