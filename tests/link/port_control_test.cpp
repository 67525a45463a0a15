/*
 * Checks how PortControl opens, closes and reopens a port while keeping the model's PortState in
 * step. The tests call start(), stop(), portLost() and closeForExit() on a fake port that can
 * refuse openings or lose its line, then compare the port with the model. Tests that lose the line
 * connect the port's lost signal to portLost() themselves. Reconnecting runs on a shortened clock,
 * so those tests need the event loop to turn while they wait.
 */
#include "link/PortControl.h"
#include "model/StationModel.h"
#include "support/FakeSerialPort.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// A second of the reconnector's schedule lasts 20 ms here.
constexpr TimeUnit unit(20ms);

struct PortFixture {
    StationModel model;
    FakeSerialPort port;
    // Declared after the model and the port, which it is built from.
    PortControl control{model, port, unit};
};

} // namespace

class PortControlTest : public QObject {
    Q_OBJECT
private slots:
    void startOpensWithLineSettings_data();
    void startOpensWithLineSettings();
    void stopCloses();
    void failedOpenKeepsPortClosed();
    void lostPortReturnsToPortClosed();
    void lostPortIsOpenedAgain();
    void exitClosesOnlyAnOpenPort();
};

void PortControlTest::startOpensWithLineSettings_data() {
    QTest::addColumn<int>("number");
    QTest::newRow("port 1") << 1;
    QTest::newRow("port 12") << 12;
}

void PortControlTest::startOpensWithLineSettings() {
    QFETCH(int, number);
    PortFixture f;
    f.model.setPortNumber(int16_t(number));
    f.control.start();
    QVERIFY(f.port.portOpen());
    QCOMPARE(int(f.port.commPort()), number);
    QCOMPARE(f.port.settings(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(f.model.port(), PortState::Open);
}

void PortControlTest::stopCloses() {
    PortFixture f;
    f.control.start();
    f.control.stop();
    QVERIFY(!f.port.portOpen());
    QCOMPARE(f.model.port(), PortState::Closed);
    f.control.start();
    QVERIFY(f.port.portOpen());
    // A stopped control can be started again, and the port counts both openings.
    QCOMPARE(f.port.openCount(), 2);
}

void PortControlTest::failedOpenKeepsPortClosed() {
    PortFixture f;
    f.port.failOpens(QStringLiteral("no such device"));
    // A failure on START reaches the caller and leaves the state at Closed; retries belong to a
    // line that was lost after opening.
    QVERIFY_THROWS_EXCEPTION(PortFailure, f.control.start());
    QVERIFY(!f.port.portOpen());
    QCOMPARE(f.model.port(), PortState::Closed);

    // An empty reason makes openings succeed again.
    f.port.failOpens(QString());
    f.control.start();
    QCOMPARE(f.model.port(), PortState::Open);
}

void PortControlTest::lostPortReturnsToPortClosed() {
    PortFixture f;
    QObject::connect(&f.port, &SerialPort::lost, [&] { f.control.portLost(); });
    f.control.start();
    // Set before the line is lost, so no attempt to reopen can succeed.
    f.port.failOpens(QStringLiteral("no such device"));
    f.port.loseLine(QStringLiteral("unplugged"));
    QVERIFY(!f.port.portOpen());
    QCOMPARE(f.model.port(), PortState::Reconnecting);
    // STOP gives up: no attempt follows.
    f.control.stop();
    QCOMPARE(f.model.port(), PortState::Closed);
    f.port.failOpens(QString());
    // One and a half scheduled seconds, 30 ms here, goes past the first attempt at 1 s. Openings
    // would succeed by now, so an attempt left running would show.
    QTest::qWait(int(unit.of(1500ms).count()));
    QVERIFY(!f.port.portOpen());
    QCOMPARE(f.port.openCount(), 1);
}

void PortControlTest::lostPortIsOpenedAgain() {
    PortFixture f;
    QObject::connect(&f.port, &SerialPort::lost, [&] { f.control.portLost(); });
    f.control.start();
    f.port.failOpens(QStringLiteral("no such device"));
    f.port.loseLine(QStringLiteral("unplugged"));
    // Attempts at 1 s and 2 s fail quietly.
    QTRY_VERIFY(f.control.reconnector().attempts() >= 2);
    // Refused attempts are not counted as openings; the 1 is from start().
    QCOMPARE(f.port.openCount(), 1);
    QCOMPARE(f.model.port(), PortState::Reconnecting);
    f.port.failOpens(QString());
    QTRY_COMPARE_WITH_TIMEOUT(f.model.port(), PortState::Open, 10000);
    QVERIFY(f.port.portOpen());
    // The test sets no port number, so the reopened port must have the model's initial one.
    QCOMPARE(int(f.port.commPort()), 1);
}

void PortControlTest::exitClosesOnlyAnOpenPort() {
    PortFixture f;
    f.control.closeForExit();
    // Without a start there is nothing to close, and the call must not open the port either.
    QCOMPARE(f.port.openCount(), 0);
    f.control.start();
    f.control.closeForExit();
    QVERIFY(!f.port.portOpen());
}

QTEST_MAIN(PortControlTest)
#include "port_control_test.moc"
