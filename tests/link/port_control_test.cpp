#include "link/FakeSerialPort.h"
#include "link/PortControl.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

namespace {

struct PortFixture {
    QWidget window;
    PortControl::Controls c;
    FakeSerialPort port;
    std::unique_ptr<PortControl> control;

    PortFixture() {
        c.VScroll3 = new QScrollBar(Qt::Vertical, &window);
        c.VScroll3->setRange(1, 12);
        c.Text4 = new QLineEdit(&window);
        c.Start = new QPushButton(&window);
        c.stopcmd = new QPushButton(&window);
        control = std::make_unique<PortControl>(c, port);
        QObject::connect(c.VScroll3, &QScrollBar::valueChanged,
                         [this] { control->VScroll3_Change(); });
        c.stopcmd->setEnabled(false);
    }

    bool showsPortClosed() const {
        return c.Start->isEnabled() && !c.stopcmd->isEnabled() && c.VScroll3->isEnabled();
    }
    bool showsPortOpen() const {
        return !c.Start->isEnabled() && c.stopcmd->isEnabled() && !c.VScroll3->isEnabled();
    }
};

} // namespace

class PortControlTest : public QObject {
    Q_OBJECT
private slots:
    void startOpensWithLineSettings_data();
    void startOpensWithLineSettings();
    void stopClosesAndSwitchesControls();
    void failedOpenKeepsPortClosed();
    void lostPortReturnsToPortClosed();
    void selectorMirrorStaysInRange();
    void unloadClosesOnlyAnOpenPort();
};

void PortControlTest::startOpensWithLineSettings_data() {
    QTest::addColumn<int>("number");
    QTest::newRow("port 1") << 1;
    QTest::newRow("port 12") << 12;
}

void PortControlTest::startOpensWithLineSettings() {
    QFETCH(int, number);
    PortFixture f;
    f.c.VScroll3->setValue(number);
    f.control->Start_Click();
    QVERIFY(f.port.portOpen());
    QCOMPARE(int(f.port.commPort()), number);
    QCOMPARE(f.port.settings(), QStringLiteral("9600,N,8,1"));
    QVERIFY(f.showsPortOpen());
}

void PortControlTest::stopClosesAndSwitchesControls() {
    PortFixture f;
    f.control->Start_Click();
    f.control->stopcmd_Click();
    QVERIFY(!f.port.portOpen());
    QVERIFY(f.showsPortClosed());
    f.control->Start_Click();
    QVERIFY(f.port.portOpen());
    QCOMPARE(f.port.openCount(), 2);
}

void PortControlTest::failedOpenKeepsPortClosed() {
    PortFixture f;
    f.port.failOpens(QStringLiteral("no such device"));
    QVERIFY_THROWS_EXCEPTION(PortFailure, f.control->Start_Click());
    QVERIFY(!f.port.portOpen());
    QVERIFY(f.showsPortClosed());

    f.port.failOpens(QString());
    f.control->Start_Click();
    QVERIFY(f.showsPortOpen());
}

void PortControlTest::lostPortReturnsToPortClosed() {
    PortFixture f;
    QObject::connect(&f.port, &SerialPort::lost, [&] { f.control->portLost(); });
    f.control->Start_Click();
    f.port.loseLine(QStringLiteral("unplugged"));
    QVERIFY(!f.port.portOpen());
    QVERIFY(f.showsPortClosed());
}

void PortControlTest::selectorMirrorStaysInRange() {
    PortFixture f;
    f.c.VScroll3->setValue(12);
    QCOMPARE(f.c.Text4->text(), QStringLiteral("12"));
    f.c.VScroll3->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(f.c.VScroll3->value(), 12);
    QCOMPARE(f.c.Text4->text(), QStringLiteral("12"));
    f.c.VScroll3->setValue(1);
    f.c.VScroll3->triggerAction(QAbstractSlider::SliderSingleStepSub);
    QCOMPARE(f.c.Text4->text(), QStringLiteral("1"));
}

void PortControlTest::unloadClosesOnlyAnOpenPort() {
    PortFixture f;
    f.control->Form_Unload();
    QCOMPARE(f.port.openCount(), 0);
    f.control->Start_Click();
    f.control->Form_Unload();
    QVERIFY(!f.port.portOpen());
}

QTEST_MAIN(PortControlTest)
#include "port_control_test.moc"
