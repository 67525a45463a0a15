#include "tools/board/Board.h"
#include "tools/board/ThermalModel.h"

#include <QTest>
#include <array>
#include <cmath>
#include <sstream>

namespace {

BoardOptions atRate(double rate) {
    BoardOptions options;
    options.rate = rate;
    return options;
}

// The numbers of a frame "N" v1 "," ... v8 ",".
std::array<double, 8> valuesOf(const std::string& frame) {
    std::array<double, 8> values{};
    std::istringstream text(frame.substr(1));
    for (double& value : values) {
        text >> value;
        text.ignore(1);
    }
    return values;
}

// The station's thermostat: on below the set point, off above, nothing at it.
std::string thermostat(const std::array<double, 8>& readings, double setPoint) {
    std::string letters;
    for (int channel = 0; channel < 8; ++channel) {
        if (readings[std::size_t(channel)] < setPoint)
            letters += HeaterCommand{channel, true}.letter();
        else if (readings[std::size_t(channel)] > setPoint)
            letters += HeaterCommand{channel, false}.letter();
    }
    return letters;
}

} // namespace

class BoardModelTest : public QObject {
    Q_OBJECT
private slots:
    void channelSettlesTowardsItsEquilibrium_data();
    void channelSettlesTowardsItsEquilibrium();
    void oneLongStepEqualsManyShortOnes();
    void channelsDifferAndStartBelowTheSetPoint();
    void sameSeedRepeatsTheRun();
    void heaterLettersDriveTheirOwnChannel();
    void otherBytesAreCountedAndChangeNothing();
    void closedLoopHoldsEveryChannelNearTheSetPoint();
    void frameStandsForItsPeriodOrItsLineTime_data();
    void frameStandsForItsPeriodOrItsLineTime();
    void frameLimitEndsTheRun();
};

void BoardModelTest::channelSettlesTowardsItsEquilibrium_data() {
    QTest::addColumn<bool>("heater");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("settled");

    // ambient 20, heat 2 a second, loss 0.1 a second: on settles at 20 + 2 / 0.1 = 40.
    QTest::newRow("heater on warms towards 40") << true << 20.0 << 40.0;
    QTest::newRow("heater off cools towards the room") << false << 35.0 << 20.0;
    QTest::newRow("heater off warms a body below the room") << false << 10.0 << 20.0;
}

void BoardModelTest::channelSettlesTowardsItsEquilibrium() {
    QFETCH(bool, heater);
    QFETCH(double, start);
    QFETCH(double, settled);
    ChannelParameters parameters;
    parameters.ambient = 20.0;
    parameters.heatRate = 2.0;
    parameters.lossRate = 0.1;
    parameters.initial = start;
    ChannelModel channel(parameters);
    channel.setHeater(heater);
    QCOMPARE(channel.equilibrium(), settled);

    double previous = channel.temperature();
    for (int second = 0; second < 10; ++second) {
        channel.advance(1.0);
        // Every step moves the body towards where it settles, never past it.
        QVERIFY(std::abs(channel.temperature() - settled) < std::abs(previous - settled));
        QVERIFY((channel.temperature() - settled) * (start - settled) > 0.0);
        previous = channel.temperature();
    }
    // After 10 s, with a time constant of 10 s, e^-1 of the distance is left.
    QVERIFY(std::abs((channel.temperature() - settled) - (start - settled) * std::exp(-1.0)) <
            1e-9);
    channel.advance(1000.0);
    QVERIFY(std::abs(channel.temperature() - settled) < 1e-9);
}

void BoardModelTest::oneLongStepEqualsManyShortOnes() {
    ChannelParameters parameters;
    parameters.initial = 18.0;
    ChannelModel once(parameters);
    ChannelModel often(parameters);
    once.setHeater(true);
    often.setHeater(true);
    once.advance(5.0);
    for (int i = 0; i < 500; ++i)
        often.advance(0.01);
    QVERIFY(std::abs(once.temperature() - often.temperature()) < 1e-9);
}

void BoardModelTest::channelsDifferAndStartBelowTheSetPoint() {
    BoardModel model(42);
    for (int i = 0; i < BoardModel::channelCount; ++i) {
        const ChannelModel& channel = model.channel(i);
        // Below the default set point of 25 at the start, and able to pass it with the
        // heater on.
        QVERIFY(channel.temperature() < 25.0);
        QVERIFY(channel.parameters().ambient +
                    channel.parameters().heatRate / channel.parameters().lossRate >
                30.0);
        for (int j = 0; j < i; ++j)
            QVERIFY(channel.parameters().ambient != model.channel(j).parameters().ambient);
    }
}

void BoardModelTest::sameSeedRepeatsTheRun() {
    Board first(atRate(1.0), 7);
    Board again(atRate(1.0), 7);
    Board other(atRate(1.0), 8);
    bool differs = false;
    for (int i = 0; i < 20; ++i) {
        const std::string frame = first.nextFrame();
        QCOMPARE(again.nextFrame(), frame);
        differs = differs || other.nextFrame() != frame;
        first.receive("aceg");
        again.receive("aceg");
        other.receive("aceg");
    }
    QVERIFY(differs);
}

// Each letter switches one heater: a/b channel 0 up to o/p channel 7.
void BoardModelTest::heaterLettersDriveTheirOwnChannel() {
    for (int channel = 0; channel < 8; ++channel) {
        Board board(atRate(1.0), 3);
        const char on = char('a' + 2 * channel);
        board.receive(std::string(1, on));
        for (int i = 0; i < 8; ++i)
            QCOMPARE(board.model().channel(i).heaterOn(), i == channel);
        const double before = board.model().channel(channel).temperature();
        board.nextFrame();
        board.nextFrame();
        QVERIFY(board.model().channel(channel).temperature() > before + 1.0);

        board.receive(std::string(1, char(on + 1)));
        QVERIFY(!board.model().channel(channel).heaterOn());
        QCOMPARE(board.tally().received(on), int64_t(1));
        QCOMPARE(board.tally().received(char(on + 1)), int64_t(1));
    }
}

void BoardModelTest::otherBytesAreCountedAndChangeNothing() {
    Board board(atRate(1.0), 3);
    board.receive(std::string("qzA\0N,", 6));
    for (int i = 0; i < 8; ++i)
        QVERIFY(!board.model().channel(i).heaterOn());
    QCOMPARE(board.tally().others(), int64_t(6));
}

// The station's thermostat around 25 at one frame a second, commands after each frame.
void BoardModelTest::closedLoopHoldsEveryChannelNearTheSetPoint() {
    constexpr double setPoint = 25.0;
    Board board(atRate(1.0), 11);
    std::array<bool, 8> wentOn{};
    std::array<bool, 8> wentOff{};
    for (int frame = 0; frame < 120; ++frame) {
        const std::array<double, 8> readings = valuesOf(board.nextFrame());
        if (frame >= 30) {
            for (double reading : readings)
                QVERIFY2(std::abs(reading - setPoint) < 3.0, std::to_string(reading).c_str());
        }
        const std::string letters = thermostat(readings, setPoint);
        board.receive(letters);
        for (char letter : letters) {
            const auto command = HeaterCommand::decode(letter);
            (command->on ? wentOn : wentOff)[std::size_t(command->channel)] = true;
        }
    }
    for (int channel = 0; channel < 8; ++channel) {
        QVERIFY(wentOn[std::size_t(channel)]);
        QVERIFY(wentOff[std::size_t(channel)]);
    }
}

void BoardModelTest::frameStandsForItsPeriodOrItsLineTime_data() {
    QTest::addColumn<bool>("stream");
    QTest::addColumn<double>("rate");

    QTest::newRow("one frame a second") << false << 1.0;
    QTest::newRow("four frames a second") << false << 4.0;
    QTest::newRow("back to back") << true << 1.0;
}

void BoardModelTest::frameStandsForItsPeriodOrItsLineTime() {
    QFETCH(bool, stream);
    QFETCH(double, rate);
    BoardOptions options = atRate(rate);
    options.stream = stream;
    Board board(options, 5);
    ChannelParameters parameters = board.model().channel(0).parameters();
    ChannelModel expected(parameters);

    // The first frame shows the board as it starts; the heater then goes on for the time
    // until the second.
    const std::string first = board.nextFrame();
    QCOMPARE(board.model().channel(0).temperature(), parameters.initial);
    board.receive("a");
    expected.setHeater(true);
    board.nextFrame();
    expected.advance(stream ? double(first.size()) / 960.0 : 1.0 / rate);
    QVERIFY(std::abs(board.model().channel(0).temperature() - expected.temperature()) < 1e-9);
}

void BoardModelTest::frameLimitEndsTheRun() {
    BoardOptions options = atRate(1.0);
    options.frames = 3;
    Board board(options, 1);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(!board.finished());
        board.nextFrame();
    }
    QVERIFY(board.finished());
    QCOMPARE(board.framesMade(), int64_t(3));

    Board endless(atRate(1.0), 1);
    for (int i = 0; i < 100; ++i)
        endless.nextFrame();
    QVERIFY(!endless.finished());
}

QTEST_APPLESS_MAIN(BoardModelTest)
#include "board_model_test.moc"
