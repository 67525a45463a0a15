/*
 * Pins down what SerialPort promises its listeners, using a FakeSerialPort that is fed by hand.
 * Bytes given to receive() are buffered and announced through the receive handler and then OnComm,
 * and the listener takes them with input(), which returns as many characters as setInputLen()
 * allows. The tests cover order, re-entry, closing and loss of the line, then the settings string
 * and the mapping from port numbers to device names. Delivery needs an open port, so most tests
 * open it before feeding bytes.
 */
#include "link/PortMapping.h"
#include "support/FakeSerialPort.h"

#include <QSignalSpy>
#include <QTest>

class SerialPortTest : public QObject {
    Q_OBJECT
private slots:
    void oneNotificationPerCharacterInOrder();
    void characterArrivingDuringNotificationWaitsItsTurn();
    void receiveHandlerRunsBeforeSignalForEveryNotification();
    void nothingIsDeliveredWhileClosed();
    void closingInsideNotificationDropsTheRest();
    void inputLength_data();
    void inputLength();
    void nulAndHighBytesArriveUnchanged();
    void settings_data();
    void settings();
    void lostLineClosesAndReportsOnce();
    void portMapping();
};

void SerialPortTest::oneNotificationPerCharacterInOrder() {
    FakeSerialPort port;
    port.setInputLen(1);
    port.setPortOpen(true);
    QString seen;
    connect(&port, &SerialPort::OnComm, this, [&] {
        QCOMPARE(port.commEvent(), SerialPort::comEvReceive);
        seen += port.input();
    });
    port.receive("N23.5,");
    QCOMPARE(seen, QStringLiteral("N23.5,"));
}

void SerialPortTest::characterArrivingDuringNotificationWaitsItsTurn() {
    FakeSerialPort port;
    port.setInputLen(1);
    port.setPortOpen(true);
    int depth = 0;
    int deepest = 0;
    QString seen;
    connect(&port, &SerialPort::OnComm, this, [&] {
        ++depth;
        // A depth above 1 would mean that OnComm was raised again inside its own listener.
        deepest = std::max(deepest, depth);
        const QString c = port.input();
        seen += c;
        if (c == QLatin1String("a"))
            port.receive("xy"); // arrives while this notification runs
        --depth;
    });
    port.receive("ab");
    QCOMPARE(deepest, 1);
    // The b was already waiting when x and y came in, so it is delivered ahead of them.
    QCOMPARE(seen, QStringLiteral("abxy"));
}

// The station's handler is called directly: it must keep the signal's guarantees (one
// call a character, in order, never re-entered) and come before other listeners.
void SerialPortTest::receiveHandlerRunsBeforeSignalForEveryNotification() {
    FakeSerialPort port;
    port.setInputLen(1);
    port.setPortOpen(true);
    QString order;
    int depth = 0;
    int deepest = 0;
    port.setReceiveHandler([&] {
        ++depth;
        deepest = std::max(deepest, depth);
        const QString c = port.input();
        order += QLatin1Char('h') + c;
        if (c == QLatin1String("a"))
            port.receive("x");
        --depth;
    });
    const QMetaObject::Connection listener =
        connect(&port, &SerialPort::OnComm, this, [&] { order += QLatin1Char('s'); });
    port.receive("ab");
    // Three rounds of handler then signal: h and a, s; h and b, s; h and x, s. The x received
    // while a was handled comes after b.
    QCOMPARE(order, QStringLiteral("hashbshxs"));
    QCOMPARE(deepest, 1);

    // An empty function removes the handler. The signal still fires, so c adds a lone s although
    // nobody reads the character.
    port.setReceiveHandler({});
    port.receive("c");
    QCOMPARE(order, QStringLiteral("hashbshxss"));

    // Listeners coming and going, of this signal and of others, leave the rest heard.
    connect(&port, &SerialPort::OnComm, this, [&] { order += QLatin1Char('t'); });
    // Dropping a connection to another signal must not make the port believe that OnComm has no
    // listeners left. Once the first listener is gone too, d adds just the t of the remaining one.
    const QMetaObject::Connection other = connect(&port, &SerialPort::lost, this, [] {});
    disconnect(other);
    disconnect(listener);
    port.receive("d");
    QCOMPARE(order, QStringLiteral("hashbshxsst"));
}

void SerialPortTest::nothingIsDeliveredWhileClosed() {
    FakeSerialPort port;
    QSignalSpy notifications(&port, &SerialPort::OnComm);
    port.receive("N1,");
    port.notifyEmpty();
    QCOMPARE(notifications.count(), 0);
    port.setPortOpen(true);
    // The bytes that came in before opening were discarded, not kept for later.
    QCOMPARE(port.input(), QString());
}

void SerialPortTest::closingInsideNotificationDropsTheRest() {
    FakeSerialPort port;
    port.setInputLen(1);
    port.setPortOpen(true);
    int notifications = 0;
    connect(&port, &SerialPort::OnComm, this, [&] {
        ++notifications;
        port.input();
        // Closing from inside the listener throws away b and c, which were still buffered, and
        // ends the round of notifications. Opening again starts with an empty buffer.
        port.setPortOpen(false);
    });
    port.receive("abc");
    QCOMPARE(notifications, 1);
    port.setPortOpen(true);
    QCOMPARE(port.input(), QString());
}

void SerialPortTest::inputLength_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("firstRead");
    QTest::newRow("one character") << 1 << "a";
    QTest::newRow("three characters") << 3 << "abc";
    QTest::newRow("zero takes everything") << 0 << "abcd";
}

void SerialPortTest::inputLength() {
    QFETCH(int, length);
    QFETCH(QString, firstRead);
    FakeSerialPort port;
    port.setInputLen(int16_t(length));
    port.setPortOpen(true);
    QString first;
    connect(&port, &SerialPort::OnComm, this, [&] {
        // Later notifications are ignored: with a length of 1, four characters bring more than
        // one, and just the first read is compared.
        if (first.isNull())
            first = port.input();
    });
    port.receive("abcd");
    QCOMPARE(first, firstRead);
}

void SerialPortTest::nulAndHighBytesArriveUnchanged() {
    FakeSerialPort port;
    port.setInputLen(1);
    port.setPortOpen(true);
    QString seen;
    connect(&port, &SerialPort::OnComm, this, [&] { seen += port.input(); });
    // The length is given because the array holds a NUL, at which a constructor without a length
    // would stop.
    port.receive(QByteArray("a\0\xff", 3));
    QCOMPARE(seen.size(), 3);
    QCOMPARE(seen.at(1), QChar(0));
    // One byte becomes one character of the same value, here U+00FF, with no UTF-8 decoding.
    // Output works the same way: U+00E9 leaves as the single byte E9.
    QCOMPARE(seen.at(2).unicode(), char16_t(0xff));

    port.setOutput(QString(QChar(0xe9)));
    QCOMPARE(port.written(), QByteArray("\xe9"));
}

void SerialPortTest::settings_data() {
    QTest::addColumn<QString>("settings");
    QTest::addColumn<bool>("valid");
    QTest::newRow("station line") << "9600,N,8,1" << true;
    // The parity letter may be lower case, and settings() gives the text back as it was set.
    QTest::newRow("even parity, two stop bits") << "19200,e,7,2" << true;
    QTest::newRow("missing field") << "9600,N,8" << false;
    QTest::newRow("unknown parity") << "9600,X,8,1" << false;
    QTest::newRow("zero baud") << "0,N,8,1" << false;
    QTest::newRow("nine data bits") << "9600,N,9,1" << false;
}

void SerialPortTest::settings() {
    QFETCH(QString, settings);
    QFETCH(bool, valid);
    FakeSerialPort port;
    if (valid) {
        port.setSettings(settings);
        QCOMPARE(port.settings(), settings);
    } else {
        QVERIFY_THROWS_EXCEPTION(PortFailure, port.setSettings(settings));
        // A rejected string leaves the former settings in place, which for a new port are these
        // defaults.
        QCOMPARE(port.settings(), QStringLiteral("9600,N,8,1"));
    }
}

void SerialPortTest::lostLineClosesAndReportsOnce() {
    FakeSerialPort port;
    port.setPortOpen(true);
    QSignalSpy lost(&port, &SerialPort::lost);
    QSignalSpy notifications(&port, &SerialPort::OnComm);
    port.loseLine(QStringLiteral("hung up"));
    // The first loss has already closed the port, so the second one is not reported.
    port.loseLine(QStringLiteral("hung up"));
    QCOMPARE(lost.count(), 1);
    QCOMPARE(lost.at(0).at(0).toString(), QStringLiteral("hung up"));
    QVERIFY(!port.portOpen());
    port.receive("N");
    QCOMPARE(notifications.count(), 0);
}

void SerialPortTest::portMapping() {
#ifdef Q_OS_WIN
    QCOMPARE(deviceForPort(3), QStringLiteral("COM3"));
#else
    // A value inherited from the environment would replace the default mapping that is checked
    // next.
    qunsetenv("CALVENOR_COM1");
    QCOMPARE(deviceForPort(1), QStringLiteral("/dev/ttyS0"));
    // Port numbers count from 1 and the ttyS devices from 0, so 12 becomes ttyS11.
    QCOMPARE(deviceForPort(12), QStringLiteral("/dev/ttyS11"));
    qputenv("CALVENOR_COM12", "/dev/ttyUSB0");
    QCOMPARE(deviceForPort(12), QStringLiteral("/dev/ttyUSB0"));
    // The variable for port 12 leaves its neighbours on the default mapping.
    QCOMPARE(deviceForPort(11), QStringLiteral("/dev/ttyS10"));
    qunsetenv("CALVENOR_COM12");
#endif
}

QTEST_MAIN(SerialPortTest)
#include "serial_port_test.moc"
