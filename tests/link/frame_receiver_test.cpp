/*
 * Checks how a FrameReceiver turns single characters into eight channel values, using a fake port
 * instead of a device. Characters given to the port come back as OnComm notifications, the fixture
 * passes them to takeCharacter(), and the results are read from the model's frame and channels.
 * The log and pass steps are replaced by lambdas that record when they ran. A test builds its own
 * fixture, so no half-received frame carries over from one test or data row to the next.
 */
#include "link/FrameReceiver.h"
#include "model/StationModel.h"
#include "protocol/FrameAssembler.h"
#include "support/FakeSerialPort.h"

#include <QTest>

namespace {

// The receiver on a model of its own, and a record of the steps it ran.
struct ReceiverFixture {
    StationModel model;
    FakeSerialPort port;
    QStringList trace; // "log" and "pass", in the order the receiver ran them
    // Copied while the log step runs, which shows whether the eighth value was already in the
    // model by then. A later frame overwrites it.
    QStringList displaysAtLog;
    // Declared last so that it is destroyed before the model and the port it was built on.
    std::unique_ptr<FrameReceiver> receiver;

    ReceiverFixture() {
        // The steps capture this, so the fixture has to stay at one address for as long as the
        // receiver lives.
        receiver = std::make_unique<FrameReceiver>(
            model, port,
            FrameReceiver::Steps{[this] {
                                     trace << QStringLiteral("log");
                                     displaysAtLog = displays();
                                 },
                                 [this] { trace << QStringLiteral("pass"); }});
        // Connected after the receiver exists and before the port opens, so the lambda cannot run
        // on a null pointer.
        QObject::connect(&port, &SerialPort::OnComm, [this] { receiver->takeCharacter(); });
        // One character per notification: the tests rely on this when they compare the number of
        // passes with the number of characters sent.
        port.setInputLen(1);
        port.setPortOpen(true);
    }

    // What each reading display shows: two spaces and the value, once one has come.
    QStringList displays() const {
        QStringList texts;
        for (int chan = 0; chan < StationModel::channelCount; ++chan) {
            // The two spaces tell an empty value from none: a channel that received "" shows "  ",
            // while one that received nothing shows an empty string.
            const ChannelState& channel = model.channel(chan);
            texts << (channel.received ? QStringLiteral("  ") + channel.value : QString());
        }
        return texts;
    }
    QString display(int chan) const { return displays().at(chan); }
    const FrameAssembler& frame() const { return model.frame(); }
    int count(const QString& step) const { return int(trace.count(step)); }
};

} // namespace

class FrameReceiverTest : public QObject {
    Q_OBJECT
private slots:
    void transitions_data();
    void transitions();
    void burstFrameLogsOnceAfterEighthSeparator();
    void damagedFrames_data();
    void damagedFrames();
    void lowercaseNIsAValueCharacter();
    void overlongValueAbandonsFrame();
    void otherNotificationsRunNothing();
    void emptyNotificationRunsOnlyThePass();
    void frameInterruptedByStopContinuesAfterStart();
    void frameInterruptedByLostLineIsDropped();
    void awaitedCharactersFollowTheFrame_data();
    void awaitedCharactersFollowTheFrame();
};

// Each row feeds characters from the start and checks the state it ends in.
void FrameReceiverTest::transitions_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("frameOn");
    QTest::addColumn<int>("valCount");
    QTest::addColumn<QString>("buffer");

    // The two separators here come before any N, so they must not count as values.
    QTest::newRow("waiting ignores other characters") << QByteArray("x,1.5,") << 0 << 0 << "";
    QTest::newRow("N starts a frame") << QByteArray("N") << 1 << 0 << "";
    QTest::newRow("value characters collect") << QByteArray("N23.") << 1 << 0 << "23.";
    QTest::newRow("separator counts a value") << QByteArray("N23.5,") << 1 << 1 << "";
    // The first N opens the frame and "1," counts one value. The second N arrives inside the
    // frame, so it is collected and the buffer ends as "N2", with the count still at 1.
    QTest::newRow("N inside a frame is a value character") << QByteArray("N1,N2") << 1 << 1 << "N2";
    QTest::newRow("seven values done") << QByteArray("N1,2,3,4,5,6,7,") << 1 << 7 << "";
    // The count does not stay at 8: the separator that completes the frame also takes frameOn and
    // valCount back to 0, ready for the next N.
    QTest::newRow("eighth separator resets") << QByteArray("N1,2,3,4,5,6,7,8,") << 0 << 0 << "";
    QTest::newRow("after a frame, up to the next N is ignored")
        << QByteArray("N1,2,3,4,5,6,7,8,9,10,") << 0 << 0 << "";
    QTest::newRow("lowercase n does not start a frame") << QByteArray("n1,") << 0 << 0 << "";
}

// The whole row goes in with one receive() call, and the assembler is then compared field by
// field, so a row describes the state after its last character.
void FrameReceiverTest::transitions() {
    QFETCH(QByteArray, input);
    QFETCH(int, frameOn);
    QFETCH(int, valCount);
    QFETCH(QString, buffer);
    ReceiverFixture f;
    f.port.receive(input);
    QCOMPARE(f.frame().frameOn(), frameOn);
    QCOMPARE(f.frame().valCount(), valCount);
    QCOMPARE(f.frame().buffer().toString(), buffer);
}

void FrameReceiverTest::burstFrameLogsOnceAfterEighthSeparator() {
    ReceiverFixture f;
    QCOMPARE(f.displays(), QStringList(8, QString()));
    const QByteArray frame("N23.5,24,-3.25,100,0,7,40,abc,");
    // The cut falls inside the second value. The first channel must show 23.5 at once, as a
    // display changes at its separator and not at the end of the frame, while the "2" waits for
    // the "4" of the next burst.
    f.port.receive(frame.left(7)); // "N23.5,2"
    QCOMPARE(f.displays(), (QStringList{"  23.5", "", "", "", "", "", "", ""}));
    f.port.receive(frame.mid(7));

    const QStringList expected{"  23.5", "  24", "  -3.25", "  100", "  0", "  7", "  40", "  abc"};
    QCOMPARE(f.displays(), expected);
    // The log step saw the same eight texts, so the last value is stored before the log runs.
    QCOMPARE(f.displaysAtLog, expected);
    QCOMPARE(f.count("log"), 1);
    // The pass runs once for each of the frame's 30 characters, the N and the separators included,
    // whereas the log runs once per frame.
    QCOMPARE(f.count("pass"), frame.size());
    // The frame is logged before the pass of the character that completed it.
    QCOMPARE(f.trace.mid(f.trace.size() - 2), (QStringList{"log", "pass"}));
    QCOMPARE(f.frame().lastCharacter(), QString());
    QCOMPARE(f.frame().buffer().toString(), QString());
}

// Damaged frames are not detected; the receiver gets back in step by counting separators.
void FrameReceiverTest::damagedFrames_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("displays");
    QTest::addColumn<int>("logged");
    QTest::addColumn<int>("valCountAfter");

    QTest::newRow("lost N: the frame is ignored whole")
        << QByteArray("1,2,3,4,5,6,7,8,") << QStringList(8, QString()) << 0 << 0;
    // With the separator between 3 and 4 gone, the first frame has only seven: 1, 2, 34, 5, 6, 7,
    // 8. The next frame's N is then a value character, "N9" becomes the eighth value, and "10,11,"
    // is ignored because no frame is open.
    QTest::newRow("lost separator: completes on the next frame's first separator")
        << QByteArray("N1,2,34,5,6,7,8,N9,10,11,")
        << QStringList{"  1", "  2", "  34", "  5", "  6", "  7", "  8", "  N9"} << 1 << 0;
    // The doubled separator ends a value with nothing in it, which takes channel 1. The eighth
    // separator is then the one after 7, so "8," falls outside the frame.
    QTest::newRow("extra separator: an empty value, completes one early")
        << QByteArray("N1,,2,3,4,5,6,7,8,")
        << QStringList{"  1", "  ", "  2", "  3", "  4", "  5", "  6", "  7"} << 1 << 0;
    // The tail of the earlier frame holds four separators; none of them may move the count, or the
    // whole frame after it would be shifted.
    QTest::newRow("opened mid-frame: ignored up to the next N")
        << QByteArray(".5,6,7,8,N1,2,3,4,5,6,7,8,")
        << QStringList{"  1", "  2", "  3", "  4", "  5", "  6", "  7", "  8"} << 1 << 0;
}

void FrameReceiverTest::damagedFrames() {
    QFETCH(QByteArray, input);
    QFETCH(QStringList, displays);
    QFETCH(int, logged);
    QFETCH(int, valCountAfter);
    ReceiverFixture f;
    f.port.receive(input);
    QCOMPARE(f.displays(), displays);
    QCOMPARE(f.count("log"), logged);
    QCOMPARE(f.frame().valCount(), valCountAfter);
}

void FrameReceiverTest::lowercaseNIsAValueCharacter() {
    ReceiverFixture f;
    // The capital N opens the frame and is not stored; the small n after it is stored like a
    // digit.
    f.port.receive("Nn1,");
    QCOMPARE(f.display(0), QStringLiteral("  n1"));
}

void FrameReceiverTest::overlongValueAbandonsFrame() {
    ReceiverFixture f;
    f.port.receive("N1,");
    // Exactly valueLimit characters still fit, so the frame stays open with a full buffer.
    f.port.receive(QByteArray(FrameAssembler::valueLimit, '9'));
    QCOMPARE(f.frame().frameOn(), 1);
    QCOMPARE(f.frame().buffer().size(), FrameAssembler::valueLimit);

    f.port.receive("9"); // one past the limit
    QCOMPARE(f.frame().frameOn(), 0);
    QCOMPARE(f.frame().valCount(), 0);
    QCOMPARE(f.frame().buffer().toString(), QString());

    // Whatever follows is ignored up to the next N, which starts a clean frame.
    f.port.receive(QByteArray(10000, '7') + ",2,");
    // Neither the 10000 characters nor the two separators reopen the abandoned frame.
    QCOMPARE(f.frame().frameOn(), 0);
    f.port.receive("N5,6,7,8,9,10,11,12,");
    // One log for two frames begun: the abandoned one was not logged, although its first value had
    // reached the model.
    QCOMPARE(f.count("log"), 1);
    QCOMPARE(f.display(0), QStringLiteral("  5"));
    QCOMPARE(f.display(7), QStringLiteral("  12"));
}

void FrameReceiverTest::otherNotificationsRunNothing() {
    ReceiverFixture f;
    // Unlike an empty notification, these events must not even run the pass, so the trace stays
    // empty.
    f.port.notifyEvent(1);
    f.port.notifyEvent(1009);
    QVERIFY(f.trace.isEmpty());
    QCOMPARE(f.frame().lastCharacter(), QString());
    QCOMPARE(f.displays(), QStringList(8, QString()));
}

void FrameReceiverTest::emptyNotificationRunsOnlyThePass() {
    ReceiverFixture f;
    f.port.receive("N1");
    f.port.notifyEmpty();
    // Two passes for "N" and "1", and a third for the notification that brought no character. The
    // open frame and its buffer are left as they were.
    QCOMPARE(f.count("pass"), 3);
    QCOMPARE(f.frame().buffer().toString(), QStringLiteral("1"));
    QCOMPARE(f.frame().lastCharacter(), QString());
    QCOMPARE(f.frame().frameOn(), 1);
}

void FrameReceiverTest::frameInterruptedByStopContinuesAfterStart() {
    ReceiverFixture f;
    f.port.receive("N1,2,3");
    f.port.setPortOpen(false);
    // Text sent to a closed port must not reach the receiver; otherwise it would be added to the
    // waiting "3".
    f.port.receive("lost while closed");
    f.port.setPortOpen(true);
    f.port.receive("4,5,6,7,8,9,");
    QCOMPARE(f.count("log"), 1);
    // Closing and opening the port does not reset the assembler, so the "3" from before and the
    // "4" from after join into one value. The values 5 to 9 then fill the remaining five channels.
    QCOMPARE(f.display(2), QStringLiteral("  34"));
    QCOMPARE(f.display(7), QStringLiteral("  9"));
}

void FrameReceiverTest::frameInterruptedByLostLineIsDropped() {
    ReceiverFixture f;
    // This connection makes the difference from a STOP: lineLost() clears the unfinished frame,
    // which setPortOpen(false) leaves alone.
    QObject::connect(&f.port, &SerialPort::lost, [&] { f.receiver->lineLost(); });
    f.port.receive("N1,2,3");
    f.port.loseLine(QStringLiteral("hung up"));
    QCOMPARE(f.frame().frameOn(), 0);
    QCOMPARE(f.frame().valCount(), 0);
    QCOMPARE(f.frame().buffer().toString(), QString());
    // The values that did arrive stay shown; nothing is logged for the broken frame.
    QCOMPARE(f.display(1), QStringLiteral("  2"));

    // The line comes back in the middle of another frame: ignored up to the next "N".
    f.port.setPortOpen(true);
    // The six separators before the N are not counted, so 10 lands in the first channel and not in
    // the fourth, where the broken frame had stopped.
    f.port.receive("4,5,6,7,8,9,N10,11,12,13,14,15,16,17,");
    QCOMPARE(f.count("log"), 1);
    QCOMPARE(f.displaysAtLog,
             (QStringList{"  10", "  11", "  12", "  13", "  14", "  15", "  16", "  17"}));
}

// The expected number is the length of the last whole frame less the characters of the current
// one, and -1 as long as no frame has been completed.
void FrameReceiverTest::awaitedCharactersFollowTheFrame_data() {
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("awaited");

    const QByteArray whole = "N1,2,3,4,5,6,7,8,"; // 17 characters
    QTest::newRow("nothing received") << QByteArray() << -1;
    QTest::newRow("no frame whole yet") << QByteArray("N1,2,3,") << -1;
    QTest::newRow("a frame ended: the next is awaited whole") << whole << 17;
    QTest::newRow("characters between frames") << whole + "xyz" << 17;
    // Four characters of the next frame are in, so 17 - 4 = 13 are due.
    QTest::newRow("in the next frame") << whole + "N1,2" << 13;
    QTest::newRow("its last character due") << whole + "N1,2,3,4,5,6,7,8" << 1;
    // 24 characters have come where 17 were expected. The count does not fall to 0 or below: at
    // least the closing separator is still due, so it stays at 1.
    QTest::newRow("longer than the last") << whole + "N10,20,30,40,50,60,70,80" << 1;
    // Eight values of two digits with their separators, and the N: 8 * 3 + 1 = 25.
    QTest::newRow("a longer frame sets the length") << whole + "N10,20,30,40,50,60,70,80," << 25;
    // The 65th x exceeds the value limit of 64. The frame is dropped, and the awaited length is
    // again that of the last whole frame.
    QTest::newRow("an overlong value drops the frame") << whole + "N1," + QByteArray(65, 'x') << 17;
    // The 64 x fill the value, so the N after them overflows it. That N drops the old frame and
    // opens a new one at the same time; "N1," is three characters, and 17 - 3 = 14.
    QTest::newRow("the character that overflowed starts one")
        << whole + "N1," + QByteArray(64, 'x') + "N1," << 14;
}

void FrameReceiverTest::awaitedCharactersFollowTheFrame() {
    QFETCH(QByteArray, received);
    QFETCH(int, awaited);
    ReceiverFixture f;
    f.port.receive(received);
    // Read from the port, not from the frame, so this also checks that the receiver hands the
    // number on.
    QCOMPARE(f.port.awaited(), awaited);
}

QTEST_MAIN(FrameReceiverTest)
#include "frame_receiver_test.moc"
