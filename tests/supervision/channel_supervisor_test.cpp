#include "link/FrameReceiver.h"
#include "model/StationModel.h"
#include "protocol/NumericValue.h"
#include "supervision/ChannelSettings.h"
#include "supervision/ChannelSupervisor.h"
#include "support/FakeSerialPort.h"

#include <QTest>
#include <functional>

Q_DECLARE_METATYPE(Lamp)
Q_DECLARE_METATYPE(Heater)

namespace {

constexpr int channels = StationModel::channelCount;

QList<Lamp> lampsOf(const StationModel& model) {
    QList<Lamp> lamps;
    for (int chan = 0; chan < channels; ++chan)
        lamps << model.channel(chan).lamp;
    return lamps;
}

QList<Heater> heatersOf(const StationModel& model) {
    QList<Heater> heaters;
    for (int chan = 0; chan < channels; ++chan)
        heaters << model.channel(chan).heater;
    return heaters;
}

// The station after start-up, its port open, with the pass run by hand.
template <typename Port> struct Station {
    StationModel model;
    ChannelSettings settings{model};
    Port port;
    ChannelSupervisor supervisor{model, port};

    Station() {
        settings.setDefaults();
        port.setPortOpen(true);
    }
    // A value as the receiver leaves it: its text, read as a number once.
    void show(int chan, const QString& value) { model.setValue(chan, value, numericValue(value)); }
    // Every channel other than chan exactly at its set point, so it sends nothing.
    void holdAllBut(int chan) {
        for (int other = 0; other < channels; ++other)
            if (other != chan)
                show(other, QStringLiteral("25"));
    }
    void setLimits(int chan, int low, int high) {
        settings.setLimit(2 * chan, std::int16_t(low));
        settings.setLimit(2 * chan + 1, std::int16_t(high));
    }
    void setPoint(int chan, int value) { settings.setSetPoint(chan, std::int16_t(value)); }
};

struct PassFixture : Station<FakeSerialPort> {
    QByteArray pass() {
        port.clearWritten();
        supervisor.supervise();
        return port.written();
    }
};

// A port that looks at the model at the moment each write is handed to it.
class ProbePort final : public SerialPort {
public:
    std::function<void(QByteArray)> onWrite;
    int outBufferCount() const override { return 0; }

protected:
    bool isOpen() const override { return open_; }
    void openDevice() override { open_ = true; }
    void closeDevice() override { open_ = false; }
    void writeBytes(const char* data, qsizetype size) override { onWrite({data, size}); }

private:
    bool open_ = false;
};

// The pass run by the frame receiver for every received character, as in the window.
// After each notification the line may carry some of the queued letters away.
struct StreamFixture : PassFixture {
    FrameReceiver receiver{model, port,
                           FrameReceiver::Steps{{}, [this] { supervisor.supervise(); }}};
    int drainPerCharacter = 0;
    int passes = 0;
    int largestQueue = 0;

    StreamFixture() {
        QObject::connect(&port, &SerialPort::OnComm, [this] {
            receiver.takeCharacter();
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
    void aPassIsOneWrite_data();
    void aPassIsOneWrite();
    void everyLampAndHeaterIsSetBeforeTheWrite();
    void judgedAgainOnlyWhenAnInputChanged_data();
    void judgedAgainOnlyWhenAnInputChanged();
    void completingCharacterIsJudgedOnTheNewFrame();
    void aPassGoesOutOnlyWithRoomForAFullPass_data();
    void aPassGoesOutOnlyWithRoomForAFullPass();
    void stalledLineHoldsBackWholePasses();
    void busyLineServesEveryChannel();
};

// No value has come yet: every reading is 0, below every band and set point.
void ChannelSupervisorTest::firstPassAfterStartUp() {
    PassFixture f;
    QCOMPARE(lampsOf(f.model), QList<Lamp>(channels, Lamp::Start));

    QCOMPARE(f.pass(), QByteArray("acegikmo"));
    QCOMPARE(lampsOf(f.model), QList<Lamp>(channels, Lamp::OutOfBand));
    QCOMPARE(heatersOf(f.model), QList<Heater>(channels, Heater::On));
    QCOMPARE(f.supervisor.heldBack(), quint64(0));
}

void ChannelSupervisorTest::lamp_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::addColumn<Lamp>("lamp");

    QTest::newRow("6.9 below 7") << "6.9" << 7 << 40 << Lamp::OutOfBand;
    QTest::newRow("7 on the low limit") << "7" << 7 << 40 << Lamp::InBand;
    QTest::newRow("23.5 inside") << "23.5" << 7 << 40 << Lamp::InBand;
    QTest::newRow("40 on the high limit") << "40" << 7 << 40 << Lamp::InBand;
    QTest::newRow("40.5 above 40") << "40.5" << 7 << 40 << Lamp::OutOfBand;
    QTest::newRow("low 50 above high 40, between") << "45" << 50 << 40 << Lamp::OutOfBand;
    QTest::newRow("low 50 above high 40, at 50") << "50" << 50 << 40 << Lamp::OutOfBand;
    QTest::newRow("low 50 above high 40, at 40") << "40" << 50 << 40 << Lamp::OutOfBand;
    QTest::newRow("negative with low 0") << "-0.5" << 0 << 100 << Lamp::OutOfBand;
    QTest::newRow("no number reads 0, inside from 0") << "abc" << 0 << 10 << Lamp::InBand;
    QTest::newRow("no number reads 0, below 7") << "abc" << 7 << 40 << Lamp::OutOfBand;
}

void ChannelSupervisorTest::lamp() {
    QFETCH(QString, value);
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(Lamp, lamp);
    PassFixture f;
    for (int chan = 0; chan < channels; ++chan) {
        f.show(chan, value);
        f.setLimits(chan, low, high);
    }
    f.pass();
    QCOMPARE(lampsOf(f.model), QList<Lamp>(channels, lamp));
}

// Channel chan against its set point, every other channel at its own. Its heater showed
// nothing before, so a channel at its set point is seen to keep what it showed.
void ChannelSupervisorTest::heater_data() {
    QTest::addColumn<int>("chan");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("setPoint");
    QTest::addColumn<Heater>("heater");
    QTest::addColumn<QByteArray>("sent");

    const Heater kept = Heater::None;
    QTest::newRow("24.99 below 25") << 2 << "24.99" << 25 << Heater::On << QByteArray("e");
    QTest::newRow("25 at 25") << 2 << "25" << 25 << kept << QByteArray();
    QTest::newRow("25.0 at 25") << 2 << "25.0" << 25 << kept << QByteArray();
    QTest::newRow("2.5E1 at 25") << 2 << "2.5E1" << 25 << kept << QByteArray();
    QTest::newRow("25.01 above 25") << 2 << "25.01" << 25 << Heater::Off << QByteArray("f");
    QTest::newRow("negative below set point 0") << 4 << "-3" << 0 << Heater::On << QByteArray("i");
    QTest::newRow("empty value reads 0") << 1 << "" << 25 << Heater::On << QByteArray("c");
    QTest::newRow("empty value at set point 0") << 1 << "" << 0 << kept << QByteArray();
    QTest::newRow("Sensor1 above") << 0 << "99" << 25 << Heater::Off << QByteArray("b");
    QTest::newRow("Sensor8 below: o") << 7 << "10" << 25 << Heater::On << QByteArray("\x6f");
    QTest::newRow("Sensor8 above: p") << 7 << "30" << 25 << Heater::Off << QByteArray("\x70");
}

void ChannelSupervisorTest::heater() {
    QFETCH(int, chan);
    QFETCH(QString, value);
    QFETCH(int, setPoint);
    QFETCH(Heater, heater);
    QFETCH(QByteArray, sent);
    PassFixture f;
    f.holdAllBut(chan);
    f.show(chan, value);
    f.setPoint(chan, setPoint);
    f.model.setHeater(chan, Heater::None);

    QCOMPARE(f.pass(), sent);
    QCOMPARE(f.model.channel(chan).heater, heater);
}

void ChannelSupervisorTest::allAtTheirSetPointsSendsNothing() {
    PassFixture f;
    for (int chan = 0; chan < channels; ++chan) {
        f.setPoint(chan, 10 * chan + 5);
        f.show(chan, QString::number(10 * chan + 5));
    }
    QCOMPARE(f.pass(), QByteArray());
    QCOMPARE(f.pass(), QByteArray());
    QCOMPARE(f.port.writeCount(), 0);
    QCOMPARE(heatersOf(f.model), QList<Heater>(channels, Heater::Off));
    for (int chan = 0; chan < channels; ++chan) {
        const bool inside = 10 * chan + 5 >= 7 && 10 * chan + 5 <= 40;
        QCOMPARE(f.model.channel(chan).lamp, inside ? Lamp::InBand : Lamp::OutOfBand);
    }
}

// The commands are levels: every pass sends the current one again.
void ChannelSupervisorTest::commandsRepeatOnEveryPass() {
    PassFixture f;
    for (int chan = 0; chan < channels; ++chan)
        f.show(chan, chan % 2 == 0 ? QStringLiteral("10") : QStringLiteral("30"));
    QCOMPARE(f.pass(), QByteArray("adehilmp"));
    QCOMPARE(f.pass(), QByteArray("adehilmp"));
    f.setPoint(0, 5);
    f.setPoint(7, 35);
    QCOMPARE(f.pass(), QByteArray("bdehilmo"));
}

// However many channels have a command, the pass hands them to the port in one write.
void ChannelSupervisorTest::aPassIsOneWrite_data() {
    QTest::addColumn<QString>("value"); // of channel 3; the others at their set points
    QTest::addColumn<bool>("allChannels");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("every channel") << "10" << true << QByteArray("acegikmo");
    QTest::newRow("one channel") << "10" << false << QByteArray("g");
    QTest::newRow("no channel") << "25" << false << QByteArray();
}

void ChannelSupervisorTest::aPassIsOneWrite() {
    QFETCH(QString, value);
    QFETCH(bool, allChannels);
    QFETCH(QByteArray, sent);
    PassFixture f;
    if (!allChannels)
        f.holdAllBut(3);
    else
        for (int chan = 0; chan < channels; ++chan)
            f.show(chan, value);
    f.show(3, value);

    const int passes = 5;
    QByteArray written;
    for (int n = 0; n < passes; ++n)
        written += f.pass();
    QCOMPARE(written, repeated(sent, passes));
    QCOMPARE(f.port.writeCount(), sent.isEmpty() ? 0 : passes);
}

// When the pass's letters go out, every lamp and heater already shows what the pass
// decided: the model never shows an older decision than the board was sent.
void ChannelSupervisorTest::everyLampAndHeaterIsSetBeforeTheWrite() {
    Station<ProbePort> f;
    for (int chan = 0; chan < channels; ++chan)
        f.show(chan, chan % 2 == 0 ? QStringLiteral("10") : QStringLiteral("50"));
    QList<QByteArray> writes;
    QList<Lamp> lampsSeen;
    QList<Heater> heatersSeen;
    f.port.onWrite = [&](const QByteArray& data) {
        writes << data;
        lampsSeen = lampsOf(f.model);
        heatersSeen = heatersOf(f.model);
    };
    f.supervisor.supervise();

    QCOMPARE(writes, QList<QByteArray>{"adehilmp"});
    QList<Lamp> lamps;
    QList<Heater> heaters;
    for (int chan = 0; chan < channels; ++chan) {
        lamps << (chan % 2 == 0 ? Lamp::InBand : Lamp::OutOfBand);
        heaters << (chan % 2 == 0 ? Heater::On : Heater::Off);
    }
    QCOMPARE(lampsSeen, lamps);
    QCOMPARE(heatersSeen, heaters);
}

// The pass runs for every received character, while readings and settings change only
// now and then: it judges again only when one of them changed, yet sends its letters on
// every pass. What the lamps and heaters show is set aside between the passes, so a pass
// that judges again is seen to set them once more.
void ChannelSupervisorTest::judgedAgainOnlyWhenAnInputChanged_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("judged");
    QTest::addColumn<Lamp>("lamp2"); // channel 2's lamp, when judged again
    QTest::addColumn<QByteArray>("sent");

    const QByteArray before("acegikmo");
    QTest::newRow("nothing") << "nothing" << false << Lamp::Start << before;
    QTest::newRow("the same value again") << "value 10" << false << Lamp::Start << before;
    QTest::newRow("the same number, written otherwise")
        << "value 10.0" << false << Lamp::Start << before;
    QTest::newRow("a setting set to what it was")
        << "set point 25" << false << Lamp::Start << before;
    QTest::newRow("another reading")
        << "value 30" << true << Lamp::InBand << QByteArray("acfgikmo");
    QTest::newRow("the low limit") << "low 11" << true << Lamp::OutOfBand << before;
    QTest::newRow("the high limit") << "high 9" << true << Lamp::OutOfBand << before;
    QTest::newRow("the set point")
        << "set point 5" << true << Lamp::InBand << QByteArray("acfgikmo");
}

void ChannelSupervisorTest::judgedAgainOnlyWhenAnInputChanged() {
    QFETCH(QString, change);
    QFETCH(bool, judged);
    QFETCH(Lamp, lamp2);
    QFETCH(QByteArray, sent);
    PassFixture f;
    for (int chan = 0; chan < channels; ++chan)
        f.show(chan, QStringLiteral("10"));
    QCOMPARE(f.pass(), QByteArray("acegikmo"));
    for (int chan = 0; chan < channels; ++chan) {
        f.model.setLamp(chan, Lamp::Start);
        f.model.setHeater(chan, Heater::None);
    }

    const qsizetype space = change.lastIndexOf(u' ');
    const QString what = change.left(space);
    const int value = change.mid(space + 1).toInt();
    if (what == QLatin1String("value"))
        f.show(2, change.mid(space + 1));
    else if (what == QLatin1String("low"))
        f.settings.setLimit(4, std::int16_t(value));
    else if (what == QLatin1String("high"))
        f.settings.setLimit(5, std::int16_t(value));
    else if (what == QLatin1String("set point"))
        f.setPoint(2, value);

    QCOMPARE(f.pass(), sent);
    QCOMPARE(f.pass(), sent);
    QList<Lamp> lamps(channels, judged ? Lamp::InBand : Lamp::Start);
    lamps[2] = lamp2;
    QCOMPARE(lampsOf(f.model), lamps);
    QList<Heater> heaters(channels, judged ? Heater::On : Heater::None);
    if (judged && sent[2] == 'f')
        heaters[2] = Heater::Off;
    QCOMPARE(heatersOf(f.model), heaters);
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
    QCOMPARE(f.model.channel(7).value, QStringLiteral("30"));
}

// A pass goes out only when the send buffer has room for all eight letters a pass can
// hold; otherwise all of its letters are held back.
void ChannelSupervisorTest::aPassGoesOutOnlyWithRoomForAFullPass_data() {
    QTest::addColumn<int>("queued");
    QTest::addColumn<bool>("sent");

    const int room = SerialPort::sendBufferSize - ChannelSupervisor::maxLettersPerPass;
    QTest::newRow("empty queue") << 0 << true;
    QTest::newRow("room for exactly one pass") << room << true;
    QTest::newRow("one letter short of a pass") << room + 1 << false;
    QTest::newRow("full send buffer") << SerialPort::sendBufferSize << false;
}

void ChannelSupervisorTest::aPassGoesOutOnlyWithRoomForAFullPass() {
    QFETCH(int, queued);
    QFETCH(bool, sent);
    PassFixture f;
    f.holdAllBut(5);
    f.port.holdOutput(true);
    f.port.setOutput(QString(queued, u'x'));
    QCOMPARE(f.port.outBufferCount(), queued);

    QCOMPARE(f.pass(), sent ? QByteArray("k") : QByteArray());
    QCOMPARE(f.supervisor.heldBack(), sent ? quint64(0) : quint64(1));
    QCOMPARE(f.port.outBufferCount(), queued + (sent ? 1 : 0));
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
    QCOMPARE(f.port.writeCount(), SerialPort::sendBufferSize / 8);
    QCOMPARE(f.supervisor.heldBack(), quint64(8) * quint64(f.passes) - 512);

    // Once the line has moved, the next pass sends the commands as they are now.
    for (int chan = 0; chan < channels; ++chan)
        f.setPoint(chan, 5);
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
    QCOMPARE(f.port.writeCount(), sent.size() / 8);
    for (qsizetype i = 0; i < sent.size(); ++i) {
        const int letter = sent[i] - 'a';
        const int chan = int(i % 8);
        QVERIFY2(letter == 2 * chan || letter == 2 * chan + 1,
                 qPrintable(QStringLiteral("letter %1 at %2").arg(sent[i]).arg(i)));
    }
}

QTEST_GUILESS_MAIN(ChannelSupervisorTest)
#include "channel_supervisor_test.moc"
