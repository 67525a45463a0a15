/*
 * Checks the pure decisions taken for a channel: whether a reading lies in its band, what the
 * heater should do at a set point, and which letter carries that command. Each test runs once per
 * row of its _data() function, and QFETCH must name the same columns with the same types. No state
 * passes between rows.
 */
#include "protocol/ChannelDecision.h"
#include "protocol/Protocol.h"

#include <QTest>

// Lets HeaterCommand be stored in a data column and fetched again; it has to come before the first
// such use.
Q_DECLARE_METATYPE(HeaterCommand)

class ChannelDecisionTest : public QObject {
    Q_OBJECT
private slots:
    void band_data();
    void band();
    void heater_data();
    void heater();
    void letters_data();
    void letters();
};

void ChannelDecisionTest::band_data() {
    QTest::addColumn<double>("reading");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::addColumn<bool>("inside");

    QTest::newRow("just below low") << 6.9 << 7 << 40 << false;
    QTest::newRow("a hair below low") << 6.999999 << 7 << 40 << false;
    QTest::newRow("at low") << 7.0 << 7 << 40 << true;
    QTest::newRow("between") << 23.5 << 7 << 40 << true;
    QTest::newRow("at high") << 40.0 << 7 << 40 << true;
    // The limits belong to the band, and the comparison must keep double precision: as a float,
    // 40.000001 would round to 40 and count as inside.
    QTest::newRow("a hair above high") << 40.000001 << 7 << 40 << false;
    QTest::newRow("above high") << 40.5 << 7 << 40 << false;
    QTest::newRow("negative below 0") << -3.0 << 0 << 100 << false;
    QTest::newRow("band of one value, on it") << 50.0 << 50 << 50 << true;
    // With the limits crossed no reading can satisfy both: 45 fails low 50 and high 40, while 50
    // meets the low limit but not the high one. Code that swapped the limits would accept 45.
    QTest::newRow("low above high, between them") << 45.0 << 50 << 40 << false;
    QTest::newRow("low above high, at low") << 50.0 << 50 << 40 << false;
    QTest::newRow("low above high, at high") << 40.0 << 50 << 40 << false;
    QTest::newRow("low above high, below both") << 10.0 << 50 << 40 << false;
}

void ChannelDecisionTest::band() {
    QFETCH(double, reading);
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(bool, inside);
    QCOMPARE(inBand(reading, int16_t(low), int16_t(high)), inside);
}

void ChannelDecisionTest::heater_data() {
    QTest::addColumn<double>("reading");
    QTest::addColumn<int>("setPoint");
    QTest::addColumn<HeaterCommand>("command");

    QTest::newRow("fraction below") << 24.99 << 25 << HeaterCommand::On;
    QTest::newRow("at the set point") << 25.0 << 25 << HeaterCommand::Hold;
    // Cutting the reading to a whole number would turn 25.01 into 25, and -0.5 into 0, and wrongly
    // give Hold. The 1e300 row fits no integer type, so it too needs the comparison done in
    // double.
    QTest::newRow("fraction above") << 25.01 << 25 << HeaterCommand::Off;
    QTest::newRow("negative, set point 0") << -0.5 << 0 << HeaterCommand::On;
    QTest::newRow("zero at set point 0") << 0.0 << 0 << HeaterCommand::Hold;
    QTest::newRow("at set point 100") << 100.0 << 100 << HeaterCommand::Hold;
    QTest::newRow("far above") << 1e300 << 100 << HeaterCommand::Off;
}

void ChannelDecisionTest::heater() {
    QFETCH(double, reading);
    QFETCH(int, setPoint);
    QFETCH(HeaterCommand, command);
    QCOMPARE(heaterCommand(reading, int16_t(setPoint)), command);
}

// Channel c's heater goes on with 'a' + 2c and off with 'a' + 2c + 1.
void ChannelDecisionTest::letters_data() {
    QTest::addColumn<int>("chan");
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("letter");

    QTest::newRow("channel 0 on") << 0 << true << int('a');
    QTest::newRow("channel 0 off") << 0 << false << int('b');
    QTest::newRow("channel 3 on") << 3 << true << int('g');
    QTest::newRow("channel 3 off") << 3 << false << int('h');
    QTest::newRow("channel 7 on") << 7 << true << 0x6f;
    QTest::newRow("channel 7 off") << 7 << false << 0x70;
}

void ChannelDecisionTest::letters() {
    QFETCH(int, chan);
    QFETCH(bool, on);
    QFETCH(int, letter);
    const char sent = protocol::heaterLetter(chan, on);
    // The letter is checked first, then decoded again, so both directions must agree. For channel
    // 3 off, 'a' + 7 is 'h'; going back, 7 / 2 gives channel 3 and the odd remainder means off.
    QCOMPARE(int(sent), letter);
    QVERIFY(protocol::isHeaterLetter(sent));
    QCOMPARE(protocol::letterChannel(sent), chan);
    QCOMPARE(protocol::letterSwitchesOn(sent), on);
}

QTEST_APPLESS_MAIN(ChannelDecisionTest)
#include "channel_decision_test.moc"
