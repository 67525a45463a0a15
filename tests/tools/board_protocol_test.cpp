/*
 * Checks both directions of the board's line protocol: heater letters coming in and temperature
 * frames going out. Frames are built by FrameEncoder from one fixed sample, with chosen faults and
 * a seeded random generator, so each expected text can be written out in full. The last tests feed
 * such bytes one at a time to the station's own FrameAssembler and compare the frames it
 * completes. That ties the encoder's idea of damage to what the receiver really does with it.
 */
#include "protocol/FrameAssembler.h"
#include "tools/board/FrameEncoder.h"
#include "tools/board/HeaterCommands.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// The values cover the rounding cases: 21.25 and 23.75 are exact halves in binary and go up to
// 21.3 and 23.8, 26.04 goes down to 26.0, and 27.96 carries over to 28.0.
const std::array<double, 8> sample{20.0, 21.25, 22.5, 23.75, 25.0, 26.04, 27.96, 31.0};
const std::string sampleFrame = "N20.0,21.3,22.5,23.8,25.0,26.0,28.0,31.0,";

// The generator is new on each call, so the same faults and seed give the same bytes whatever ran
// before.
std::string frameOf(const FrameFaults& faults, uint32_t seed = 1) {
    std::mt19937 random(seed);
    return FrameEncoder::encode(sample, faults, random);
}

// Feeds bytes to the station's receiver and returns the frames it completes, each as
// its eight value texts.
QList<QStringList> receive(const std::string& bytes) {
    FrameAssembler assembler;
    QList<QStringList> frames;
    QStringList values;
    for (char byte : bytes) {
        const FrameAssembler::Step step = assembler.take(QString(QLatin1Char(byte)));
        // Handled before the value of the same step, so that leftovers of a dropped frame never
        // mix with the next one.
        if (step.abandoned)
            values.clear();
        if (step.completedValue >= 0)
            values << step.value;
        if (step.frameComplete)
            frames << std::exchange(values, QStringList());
        assembler.checkFrameStart();
    }
    return frames;
}

// Empty parts are kept, so "20.0||21.3" holds an empty value in the middle, which the extra
// separator row needs.
QStringList values(const char* text) {
    return QString::fromLatin1(text).split(QLatin1Char('|'));
}

} // namespace

// Lets FrameFaults be a table column; it has to stand at global scope, before its first use there.
Q_DECLARE_METATYPE(FrameFaults)

class BoardProtocolTest : public QObject {
    Q_OBJECT
private slots:
    void heaterLetters_data();
    void heaterLetters();
    void lettersOutsideAToPAreNoCommand();
    void tallyCountsEveryByte();
    void valuesHaveOneDecimal_data();
    void valuesHaveOneDecimal();
    void soundFrame();
    void damagedFrames_data();
    void damagedFrames();
    void noiseIsPrintableWithoutFrameStartOrLineEnd();
    void receiverRecoversFromEachFault_data();
    void receiverRecoversFromEachFault();
};

void BoardProtocolTest::heaterLetters_data() {
    QTest::addColumn<char>("letter");
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("on");

    QTest::newRow("a: channel 0 on") << 'a' << 0 << true;
    QTest::newRow("b: channel 0 off") << 'b' << 0 << false;
    QTest::newRow("c: channel 1 on") << 'c' << 1 << true;
    QTest::newRow("h: channel 3 off") << 'h' << 3 << false;
    QTest::newRow("i: channel 4 on") << 'i' << 4 << true;
    QTest::newRow("n: channel 6 off") << 'n' << 6 << false;
    QTest::newRow("o: channel 7 on") << 'o' << 7 << true;
    QTest::newRow("p: channel 7 off") << 'p' << 7 << false;
}

void BoardProtocolTest::heaterLetters() {
    QFETCH(char, letter);
    QFETCH(int, channel);
    QFETCH(bool, on);
    const std::optional<HeaterCommand> command = HeaterCommand::decode(letter);
    QVERIFY(command.has_value());
    QCOMPARE(command->channel, channel);
    QCOMPARE(command->on, on);
    QCOMPARE(command->letter(), letter);
    // Ties the table to the ASCII codes: "on" letters start at 97 and "off" letters at 98, two
    // apart per channel. Channel 3 off is 98 + 2 * 3 = 104, the letter h.
    QCOMPARE(int(letter), on ? 97 + 2 * channel : 98 + 2 * channel);
}

void BoardProtocolTest::lettersOutsideAToPAreNoCommand() {
    // The backquote and q are the direct neighbours of a and p, and capital letters must not pass
    // for small ones. The NUL byte is checked on its own below.
    for (char byte : std::string("`qzAPN,0 \n\x7f", 11))
        QVERIFY2(!HeaterCommand::decode(byte), std::string(1, byte).c_str());
    QVERIFY(!HeaterCommand::decode('\0'));
}

// The text and the single character go into the same tally. The q and the line end are no
// commands, so they make up the 2 others.
void BoardProtocolTest::tallyCountsEveryByte() {
    CommandTally tally;
    tally.count("aapbq");
    tally.count('\n');
    QCOMPARE(tally.received('a'), int64_t(2));
    QCOMPARE(tally.received('b'), int64_t(1));
    QCOMPARE(tally.received('p'), int64_t(1));
    QCOMPARE(tally.received('c'), int64_t(0));
    QCOMPARE(tally.others(), int64_t(2));
    QCOMPARE(tally.summary(), std::string("a=2 b=1 c=0 d=0 e=0 f=0 g=0 h=0 i=0 j=0 k=0 l=0 m=0 "
                                          "n=0 o=0 p=1 other=2"));
}

void BoardProtocolTest::valuesHaveOneDecimal_data() {
    QTest::addColumn<double>("celsius");
    QTest::addColumn<QString>("text");

    QTest::newRow("whole") << 25.0 << "25.0";
    QTest::newRow("rounds up") << 23.46 << "23.5";
    QTest::newRow("rounds down") << 23.44 << "23.4";
    QTest::newRow("below ten") << 7.0 << "7.0";
    QTest::newRow("hundred") << 100.0 << "100.0";
    // -3.25 is an exact half and goes away from zero, just as 21.25 does in the sample.
    QTest::newRow("negative") << -3.25 << "-3.3";
    // -0.04 rounds to zero but would keep its sign in plain formatting; the frame must show "0.0".
    QTest::newRow("tiny negative is no negative zero") << -0.04 << "0.0";
}

void BoardProtocolTest::valuesHaveOneDecimal() {
    QFETCH(double, celsius);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(FrameEncoder::formatValue(celsius)), text);
}

void BoardProtocolTest::soundFrame() {
    QCOMPARE(frameOf({}), sampleFrame);
    const QList<QStringList> frames = receive(sampleFrame);
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.at(0), values("20.0|21.3|22.5|23.8|25.0|26.0|28.0|31.0"));
}

// Bits count values from 0, so bit 7 is the last separator, and bit 2 puts the extra one after the
// third value.
void BoardProtocolTest::damagedFrames_data() {
    QTest::addColumn<FrameFaults>("faults");
    QTest::addColumn<QString>("frame");

    FrameFaults lostStart;
    lostStart.lostStart = true;
    QTest::newRow("lost N") << lostStart << "20.0,21.3,22.5,23.8,25.0,26.0,28.0,31.0,";
    FrameFaults lostFirst;
    lostFirst.lostSeparator.set(0);
    QTest::newRow("lost first separator")
        << lostFirst << "N20.021.3,22.5,23.8,25.0,26.0,28.0,31.0,";
    FrameFaults lostLast;
    lostLast.lostSeparator.set(7);
    QTest::newRow("lost last separator") << lostLast << "N20.0,21.3,22.5,23.8,25.0,26.0,28.0,31.0";
    FrameFaults extra;
    extra.extraSeparator.set(2);
    QTest::newRow("extra separator after value 3")
        << extra << "N20.0,21.3,22.5,,23.8,25.0,26.0,28.0,31.0,";
    FrameFaults longValue;
    longValue.longValue.set(1);
    QTest::newRow("long second value")
        << longValue
        << "N20.0,21.3" + QString(76, QLatin1Char('0')) + ",22.5,23.8,25.0,26.0,28.0,31.0,";
    FrameFaults several;
    several.lostStart = true;
    several.lostSeparator.set(3);
    several.extraSeparator.set(5);
    // Each fault goes by the value's own index and is not shifted by the others: value 4 runs into
    // value 5, and the doubled comma follows value 6.
    QTest::newRow("several at once") << several << "20.0,21.3,22.5,23.825.0,26.0,,28.0,31.0,";
}

void BoardProtocolTest::damagedFrames() {
    QFETCH(FrameFaults, faults);
    QFETCH(QString, frame);
    QCOMPARE(QString::fromStdString(frameOf(faults)), frame);
}

void BoardProtocolTest::noiseIsPrintableWithoutFrameStartOrLineEnd() {
    FrameFaults faults;
    faults.garbageBytes = 4000;
    const std::string frame = frameOf(faults);
    // The noise comes before the frame and leaves the frame itself unchanged, so the sizes add up.
    QCOMPARE(frame.size(), std::size_t(4000) + sampleFrame.size());
    QVERIFY(frame.ends_with(sampleFrame));
    const std::string noise = frame.substr(0, 4000);
    // An N would look like the start of a frame, and a line end would split the frame's line in a
    // log.
    for (char byte : noise)
        QVERIFY2(byte >= ' ' && byte <= '~' && byte != 'N', std::to_string(int(byte)).c_str());
    // Noise that can fool a receiver in the middle of a frame is in it.
    QVERIFY(noise.find(',') != std::string::npos);
    QVERIFY(noise.find('n') != std::string::npos);
    QVERIFY(frameOf(faults, 9) != frame);
    // The noise depends on the generator alone: seed 9 gives different bytes, seed 1 the same ones
    // again.
    QCOMPARE(frameOf(faults, 1), frame);
}

// A damaged frame between sound ones: what the station's receiver makes of the line.
void BoardProtocolTest::receiverRecoversFromEachFault_data() {
    QTest::addColumn<FrameFaults>("faults");
    QTest::addColumn<QList<QStringList>>("received");

    const QStringList sound = values("20.0|21.3|22.5|23.8|25.0|26.0|28.0|31.0");
    QTest::newRow("sound") << FrameFaults{} << QList<QStringList>{sound, sound, sound, sound};

    FrameFaults lostStart;
    lostStart.lostStart = true;
    QTest::newRow("lost N: the frame is ignored whole")
        << lostStart << QList<QStringList>{sound, sound, sound};

    // The frame ends on the next frame's first separator; that frame is then ignored.
    FrameFaults lostSeparator;
    lostSeparator.lostSeparator.set(2);
    QTest::newRow("lost separator: values merge, the next frame is swallowed")
        << lostSeparator
        << QList<QStringList>{sound, values("20.0|21.3|22.523.8|25.0|26.0|28.0|31.0|N20.0"), sound};

    FrameFaults extra;
    extra.extraSeparator.set(0);
    QTest::newRow("extra separator: an empty value, the frame ends early")
        << extra
        << QList<QStringList>{sound, values("20.0||21.3|22.5|23.8|25.0|26.0|28.0"), sound, sound};

    FrameFaults garbage;
    garbage.garbageBytes = 200;
    QTest::newRow("noise between frames is ignored")
        << garbage << QList<QStringList>{sound, sound, sound, sound};

    FrameFaults longValue;
    longValue.longValue.set(4);
    // Values already collected from that frame are cleared when the receiver abandons it, so three
    // of the four frames remain.
    QTest::newRow("long value: the frame is dropped")
        << longValue << QList<QStringList>{sound, sound, sound};
}

void BoardProtocolTest::receiverRecoversFromEachFault() {
    QFETCH(FrameFaults, faults);
    QFETCH(QList<QStringList>, received);
    // Two sound frames follow the damaged one because the first may be swallowed with it; the
    // second shows that the receiver is back in step.
    const std::string line = sampleFrame + frameOf(faults) + sampleFrame + sampleFrame;
    QCOMPARE(receive(line), received);
}

QTEST_APPLESS_MAIN(BoardProtocolTest)
#include "board_protocol_test.moc"
