#include "ChannelControls.h"
#include "link/FakeSerialPort.h"
#include "link/FrameReceiver.h"
#include "link/TextField.h"

#include <QTest>
#include <functional>

namespace {

const QColor startGreen(0, 192, 0);
const QColor green(0, 180, 0);
const QColor red(255, 0, 0);

// The station after start-up, its port open, with the pass run by hand.
struct PassFixture {
    ChannelControls c;
    FakeSerialPort port;
    ChannelSupervisor supervisor{c.supervisorControls(), port, c.indices};

    PassFixture() {
        c.settings.setChannelDefaults();
        port.setPortOpen(true);
    }
    // Every channel other than chan exactly at its set point, so it sends nothing.
    void holdAllBut(int chan) {
        for (int other = 0; other < 8; ++other)
            if (other != chan)
                c.show(other, QStringLiteral("25"));
    }
    QByteArray pass() {
        port.clearWritten();
        supervisor.superviseChannels();
        return port.written();
    }
};

// A port that reports the controls of the channel whose letter is being written.
class ProbePort final : public SerialPort {
public:
    std::function<void(char)> onWrite;
    int outBufferCount() const override { return 0; }

protected:
    bool isOpen() const override { return open_; }
    void openDevice() override { open_ = true; }
    void closeDevice() override { open_ = false; }
    void writeBytes(const char* data, qsizetype size) override {
        for (qsizetype i = 0; i < size; ++i)
            onWrite(data[i]);
    }

private:
    bool open_ = false;
};

// The pass run by the frame receiver for every received character, as in the window.
// After each notification the line may carry some of the queued letters away.
struct StreamFixture : PassFixture {
    TextField Text2;
    TextField Text3{QStringLiteral("Text3")};
    FrameReceiver receiver{FrameReceiver::Controls{&Text2, &Text3, c.Label1}, port,
                           FrameReceiver::Steps{{}, [this] { supervisor.superviseChannels(); }}};
    int drainPerCharacter = 0;
    int passes = 0;
    int largestQueue = 0;

    StreamFixture() {
        QObject::connect(&port, &SerialPort::OnComm, [this] {
            receiver.MSComm1_OnComm();
            ++passes;
            largestQueue = std::max(largestQueue, port.outBufferCount());
            port.drainOutput(drainPerCharacter);
        });
        port.setInputLen(1);
    }
};

QByteArray repeated(const QByteArray& part, int times) {
    QByteArray whole;
    for (int i = 0; i < times; ++i)
        whole += part;
    return whole;
}

} // namespace

class ChannelSupervisorTest : public QObject {
    Q_OBJECT
private slots:
    void firstPassAfterStartUp();
    void lamp_data();
    void lamp();
    void heater_data();
    void heater();
    void allAtTheirSetPointsSendsNothing();
    void commandsRepeatOnEveryPass();
    void eachChannelInTurnLampThenPictureThenLetter();
    void completingCharacterIsJudgedOnTheNewFrame();
    void stalledLineHoldsBackWholePasses();
    void busyLineServesEveryChannel();
};

void ChannelSupervisorTest::firstPassAfterStartUp() {
    PassFixture f;
    for (const AlarmLamp* lamp : f.c.a1)
        QCOMPARE(lamp->fillColor(), startGreen);

    QCOMPARE(f.pass(), QByteArray("acegikmo"));
    for (size_t chan = 0; chan < 8; ++chan) {
        QCOMPARE(f.c.a1[chan]->fillColor(), red);
        QCOMPARE(f.c.Image1[chan]->picture().cacheKey(), f.c.hon->picture().cacheKey());
    }
    QCOMPARE(f.c.indices.chan, int16_t(8));
    QCOMPARE(f.c.indices.loIdx, uint8_t(14));
    QCOMPARE(f.c.indices.hiIdx, int16_t(15));
    QCOMPARE(f.supervisor.heldBack(), quint64(0));
}

void ChannelSupervisorTest::lamp_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("6.9 below 7") << "6.9" << 7 << 40 << red;
    QTest::newRow("7 on the low limit") << "7" << 7 << 40 << green;
    QTest::newRow("23.5 inside") << "23.5" << 7 << 40 << green;
    QTest::newRow("40 on the high limit") << "40" << 7 << 40 << green;
    QTest::newRow("40.5 above 40") << "40.5" << 7 << 40 << red;
    QTest::newRow("low 50 above high 40, between") << "45" << 50 << 40 << red;
    QTest::newRow("low 50 above high 40, at 50") << "50" << 50 << 40 << red;
    QTest::newRow("low 50 above high 40, at 40") << "40" << 50 << 40 << red;
    QTest::newRow("negative with low 0") << "-0.5" << 0 << 100 << red;
    QTest::newRow("no number reads 0, inside from 0") << "abc" << 0 << 10 << green;
    QTest::newRow("no number reads 0, below 7") << "abc" << 7 << 40 << red;
}

void ChannelSupervisorTest::lamp() {
    QFETCH(QString, value);
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(QColor, colour);
    PassFixture f;
    for (int chan = 0; chan < 8; ++chan) {
        f.c.show(chan, value);
        f.c.setLimits(chan, low, high);
    }
    f.pass();
    for (const AlarmLamp* lamp : f.c.a1)
        QCOMPARE(lamp->fillColor(), colour);
}

// Channel chan against its set point, every other channel at its own.
void ChannelSupervisorTest::heater_data() {
    QTest::addColumn<int>("chan");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("setPoint");
    QTest::addColumn<QString>("picture"); // "hon", "hof" or "kept"
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("24.99 below 25") << 2 << "24.99" << 25 << "hon" << QByteArray("e");
    QTest::newRow("25 at 25") << 2 << "25" << 25 << "kept" << QByteArray();
    QTest::newRow("25.0 at 25") << 2 << "25.0" << 25 << "kept" << QByteArray();
    QTest::newRow("2.5E1 at 25") << 2 << "2.5E1" << 25 << "kept" << QByteArray();
    QTest::newRow("25.01 above 25") << 2 << "25.01" << 25 << "hof" << QByteArray("f");
    QTest::newRow("negative below set point 0") << 4 << "-3" << 0 << "hon" << QByteArray("i");
    QTest::newRow("empty display reads 0") << 1 << "" << 25 << "hon" << QByteArray("c");
    QTest::newRow("empty display at set point 0") << 1 << "" << 0 << "kept" << QByteArray();
    QTest::newRow("Sensor1 above") << 0 << "99" << 25 << "hof" << QByteArray("b");
    QTest::newRow("Sensor8 below: o") << 7 << "10" << 25 << "hon" << QByteArray("\x6f");
    QTest::newRow("Sensor8 above: p") << 7 << "30" << 25 << "hof" << QByteArray("\x70");
}

void ChannelSupervisorTest::heater() {
    QFETCH(int, chan);
    QFETCH(QString, value);
    QFETCH(int, setPoint);
    QFETCH(QString, picture);
    QFETCH(QByteArray, sent);
    PassFixture f;
    f.holdAllBut(chan);
    f.c.show(chan, value);
    f.c.setPoint(chan, setPoint);
    QPixmap earlier(49, 17);
    earlier.fill(Qt::blue);
    f.c.Image1[size_t(chan)]->setPicture(earlier);

    QCOMPARE(f.pass(), sent);
    const QPixmap& expected = picture == "hon"   ? f.c.hon->picture()
                              : picture == "hof" ? f.c.hof->picture()
                                                 : earlier;
    QCOMPARE(f.c.Image1[size_t(chan)]->picture().cacheKey(), expected.cacheKey());
}

void ChannelSupervisorTest::allAtTheirSetPointsSendsNothing() {
    PassFixture f;
    for (int chan = 0; chan < 8; ++chan) {
        f.c.setPoint(chan, 10 * chan + 5);
        f.c.show(chan, QString::number(10 * chan + 5));
    }
    QCOMPARE(f.pass(), QByteArray());
    QCOMPARE(f.pass(), QByteArray());
    for (size_t chan = 0; chan < 8; ++chan) {
        QCOMPARE(f.c.Image1[chan]->picture().cacheKey(), f.c.hof->picture().cacheKey());
        const bool inside = 10 * chan + 5 >= 7 && 10 * chan + 5 <= 40;
        QCOMPARE(f.c.a1[chan]->fillColor(), inside ? green : red);
    }
}

// The commands are levels: every pass sends the current one again.
void ChannelSupervisorTest::commandsRepeatOnEveryPass() {
    PassFixture f;
    for (int chan = 0; chan < 8; ++chan)
        f.c.show(chan, chan % 2 == 0 ? QStringLiteral("10") : QStringLiteral("30"));
    QCOMPARE(f.pass(), QByteArray("adehilmp"));
    QCOMPARE(f.pass(), QByteArray("adehilmp"));
    f.c.setPoint(0, 5);
    f.c.setPoint(7, 35);
    QCOMPARE(f.pass(), QByteArray("bdehilmo"));
}

// At the moment a channel's letter goes out, its lamp and indicator are already set and
// the later channels are still untouched.
void ChannelSupervisorTest::eachChannelInTurnLampThenPictureThenLetter() {
    ChannelControls c;
    c.settings.setChannelDefaults();
    for (int chan = 0; chan < 8; ++chan)
        c.show(chan, chan % 2 == 0 ? QStringLiteral("10") : QStringLiteral("30"));
    ProbePort port;
    port.setPortOpen(true);
    ChannelSupervisor supervisor(c.supervisorControls(), port, c.indices);

    QByteArray letters;
    QStringList faults;
    port.onWrite = [&](char letter) {
        const int chan = (letter - 'a') / 2;
        const bool on = (letter - 'a') % 2 == 0;
        letters += letter;
        if (c.indices.chan != chan)
            faults << QStringLiteral("%1 written at step %2").arg(letter).arg(c.indices.chan);
        if (c.a1[size_t(chan)]->fillColor() != green)
            faults << QStringLiteral("%1 written before its lamp was set").arg(letter);
        const PictureBox* expected = on ? c.hon : c.hof;
        if (c.Image1[size_t(chan)]->picture().cacheKey() != expected->picture().cacheKey())
            faults << QStringLiteral("%1 written before its picture was set").arg(letter);
        for (size_t later = size_t(chan) + 1; later < 8; ++later)
            if (c.a1[later]->fillColor() != startGreen)
                faults << QStringLiteral("%1 written after lamp %2 was set").arg(letter).arg(later);
    };
    supervisor.superviseChannels();
    QCOMPARE(letters, QByteArray("adehilmp"));
    QCOMPARE(faults, QStringList());
}

// A pass while a frame is arriving judges the channels not yet updated by their value
// from before; the character completing the frame is judged on all eight new values.
void ChannelSupervisorTest::completingCharacterIsJudgedOnTheNewFrame() {
    StreamFixture f;
    f.port.receive("N30,30,30,30,30,30,30,3");
    f.port.clearWritten();
    f.port.receive("0");
    QCOMPARE(f.port.written(), QByteArray("bdfhjlno"));
    f.port.clearWritten();
    f.port.receive(",");
    QCOMPARE(f.port.written(), QByteArray("bdfhjlnp"));
    QCOMPARE(f.c.Label1[7]->text(), QStringLiteral("  30"));
}

// Nothing carries the letters away: the queue fills to the send buffer and every later
// pass is held back whole, until the line moves again.
void ChannelSupervisorTest::stalledLineHoldsBackWholePasses() {
    StreamFixture f;
    f.port.holdOutput(true);
    f.port.receive(repeated("N10,11,12,13,14,15,16,17,", 2000));

    QCOMPARE(f.passes, 2000 * 25);
    QVERIFY2(f.largestQueue <= SerialPort::sendBufferSize,
             qPrintable(QStringLiteral("queue reached %1").arg(f.largestQueue)));
    QCOMPARE(f.port.outBufferCount(), SerialPort::sendBufferSize);
    QCOMPARE(f.port.written(), repeated("acegikmo", SerialPort::sendBufferSize / 8));
    QCOMPARE(f.supervisor.heldBack(), quint64(8) * quint64(f.passes) - 512);

    // Once the line has moved, the next pass sends the commands as they are now.
    for (int chan = 0; chan < 8; ++chan)
        f.c.setPoint(chan, 5);
    const quint64 heldBefore = f.supervisor.heldBack();
    f.port.drainOutput(SerialPort::sendBufferSize);
    f.port.clearWritten();
    f.port.notifyEmpty();
    QCOMPARE(f.port.written(), QByteArray("bdfhjlnp"));
    QCOMPARE(f.supervisor.heldBack(), heldBefore);
}

// The line carries one letter for each character received, an eighth of what the passes
// ask for. The queue stays within the send buffer, and what goes out is whole passes in
// channel order, so no channel is starved of commands.
void ChannelSupervisorTest::busyLineServesEveryChannel() {
    StreamFixture f;
    f.port.holdOutput(true);
    f.drainPerCharacter = 1;
    f.port.receive(repeated("N10,30,10,30,10,30,10,30,N30,10,30,10,30,10,30,10,", 1000));

    QVERIFY2(f.largestQueue <= SerialPort::sendBufferSize,
             qPrintable(QStringLiteral("queue reached %1").arg(f.largestQueue)));
    const QByteArray sent = f.port.written();
    QCOMPARE(quint64(sent.size()) + f.supervisor.heldBack(), quint64(8) * quint64(f.passes));
    QVERIFY(sent.size() > SerialPort::sendBufferSize + f.passes / 16);
    QCOMPARE(sent.size() % 8, 0);
    for (qsizetype i = 0; i < sent.size(); ++i) {
        const int letter = sent[i] - 'a';
        const int chan = int(i % 8);
        QVERIFY2(letter == 2 * chan || letter == 2 * chan + 1,
                 qPrintable(QStringLiteral("letter %1 at %2").arg(sent[i]).arg(i)));
    }
}

QTEST_MAIN(ChannelSupervisorTest)
#include "channel_supervisor_test.moc"
