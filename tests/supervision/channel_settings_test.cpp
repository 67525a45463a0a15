/*
 * Checks how ChannelSettings writes limits, set points and start-up heater states into a
 * StationModel. Each test builds its own model and settings, so no state carries over. The helpers
 * flatten the model into lists, and comparing whole lists shows both that the intended value
 * changed and that no other channel's did. setDefaults() stands for start-up, and most tests call
 * it before changing anything.
 */
#include "model/StationModel.h"
#include "supervision/ChannelSettings.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Every channel's low limit, high limit and set point, in that order.
QList<int> settingsOf(const StationModel& model) {
    QList<int> values;
    for (int chan = 0; chan < StationModel::channelCount; ++chan) {
        const ChannelState& channel = model.channel(chan);
        // The order fixes where a value lands in the list: 3 * chan plus 0, 1 or 2. The expected
        // lists and the position column rely on it.
        values << channel.low << channel.high << channel.setPoint;
    }
    return values;
}

QList<Heater> heatersOf(const StationModel& model) {
    QList<Heater> heaters;
    for (int chan = 0; chan < StationModel::channelCount; ++chan)
        heaters << model.channel(chan).heater;
    return heaters;
}

// Low 7, high 40 and set point 25 on every channel.
QList<int> defaultSettings() {
    QList<int> values;
    for (int chan = 0; chan < StationModel::channelCount; ++chan)
        values << 7 << 40 << 25;
    return values;
}

} // namespace

class ChannelSettingsTest : public QObject {
    Q_OBJECT
private slots:
    void beforeStartUp();
    void defaults();
    void defaultsReplaceEarlierSettings();
    void eachSettingChangesItsOwnValueOnly_data();
    void eachSettingChangesItsOwnValueOnly();
    void lowAboveHighIsAccepted();
};

void ChannelSettingsTest::beforeStartUp() {
    StationModel model;
    const ChannelSettings settings(model);
    // Constructing ChannelSettings must leave the model as it was: all numbers are 0 and no heater
    // shows a picture until setDefaults() runs.
    QCOMPARE(settingsOf(model), QList<int>(3 * StationModel::channelCount, 0));
    QCOMPARE(heatersOf(model), QList<Heater>(StationModel::channelCount, Heater::None));
    for (int index = 0; index < 2 * StationModel::channelCount; ++index)
        QCOMPARE(settings.limit(index), std::int16_t(0));
}

void ChannelSettingsTest::defaults() {
    StationModel model;
    ChannelSettings settings(model);
    // The spy is attached before setDefaults(), so it would also catch a signal sent too early,
    // before flushChanges().
    QSignalSpy changes(&model, &StationModel::changed);
    settings.setDefaults();
    QCOMPARE(settingsOf(model), defaultSettings());
    QCOMPARE(heatersOf(model), QList<Heater>(StationModel::channelCount, Heater::Off));
    for (int chan = 0; chan < StationModel::channelCount; ++chan) {
        QCOMPARE(settings.limit(2 * chan), ChannelSettings::lowDefault);
        QCOMPARE(settings.limit(2 * chan + 1), ChannelSettings::highDefault);
    }
    // Showing the heater-off picture at start-up is no heater decision.
    QVERIFY(model.takeTransitions().empty());
    // The window learns of the new settings and heaters, in one announcement.
    model.flushChanges();
    QCOMPARE(changes.size(), 1);
    // The flags are compared for equality, so an extra kind of change fails the test just as a
    // missing one does.
    QCOMPARE(changes[0][0].value<StationModel::Changes>(),
             StationModel::Settings | StationModel::Heaters);
}

void ChannelSettingsTest::defaultsReplaceEarlierSettings() {
    StationModel model;
    ChannelSettings settings(model);
    settings.setDefaults();
    // Moves every setting off its default, so a value that the second setDefaults() skipped would
    // show. Limits run from 90 down to 75 and set points from 0 to 7, none of them equal to 7, 40
    // or 25 in its own place.
    for (int index = 0; index < 2 * StationModel::channelCount; ++index)
        settings.setLimit(index, std::int16_t(90 - index));
    for (int chan = 0; chan < StationModel::channelCount; ++chan) {
        settings.setSetPoint(chan, std::int16_t(chan));
        model.setHeater(chan, Heater::On);
    }
    settings.setDefaults();
    QCOMPARE(settingsOf(model), defaultSettings());
    QCOMPARE(heatersOf(model), QList<Heater>(StationModel::channelCount, Heater::Off));
}

// A limit adjuster counts 2 * chan for the low limit and 2 * chan + 1 for the high one;
// a set point adjuster counts chan.
void ChannelSettingsTest::eachSettingChangesItsOwnValueOnly_data() {
    QTest::addColumn<bool>("setPoint");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("position"); // in settingsOf(): 3 * chan + low 0, high 1, set point 2

    // Names count sensors from 1, indices from 0. Index 6 is 2 * 3, the low limit of channel 3,
    // found at position 9; index 15 is 2 * 7 + 1, the high limit of channel 7, at position 22.
    // Each value differs from the default it replaces.
    QTest::newRow("Sensor4 low limit to 0") << false << 6 << 0 << 3 * 3 + 0;
    QTest::newRow("Sensor4 high limit to 100") << false << 7 << 100 << 3 * 3 + 1;
    QTest::newRow("Sensor1 low limit to 9") << false << 0 << 9 << 0;
    QTest::newRow("Sensor8 high limit to 55") << false << 15 << 55 << 3 * 7 + 1;
    QTest::newRow("Sensor1 set point to 0") << true << 0 << 0 << 2;
    QTest::newRow("Sensor8 set point to 100") << true << 7 << 100 << 3 * 7 + 2;
}

void ChannelSettingsTest::eachSettingChangesItsOwnValueOnly() {
    QFETCH(bool, setPoint);
    QFETCH(int, index);
    QFETCH(int, value);
    QFETCH(int, position);
    StationModel model;
    ChannelSettings settings(model);
    settings.setDefaults();
    QList<int> expected = defaultSettings();
    // Read after setDefaults(), so that only the single change below can account for a different
    // value at the end.
    const std::uint64_t inputsBefore = model.passInputs();

    if (setPoint)
        settings.setSetPoint(index, std::int16_t(value));
    else
        settings.setLimit(index, std::int16_t(value));
    // Only one entry of the expected list is altered, so a write to a neighbouring limit or
    // another channel makes the comparison fail.
    expected[position] = value;
    QCOMPARE(settingsOf(model), expected);
    if (!setPoint)
        QCOMPARE(settings.limit(index), std::int16_t(value));
    // The pass judges again with the new setting.
    QVERIFY(model.passInputs() != inputsBefore);
}

// The settings are not compared with each other.
void ChannelSettingsTest::lowAboveHighIsAccepted() {
    StationModel model;
    ChannelSettings settings(model);
    settings.setDefaults();
    // Indices 4 and 5 are the limits of channel 2. The first call already puts low 50 above the
    // default high of 40, and the second sets that high explicitly. Both must be stored as given,
    // neither swapped, clamped nor refused.
    settings.setLimit(4, 50);
    settings.setLimit(5, 40);
    QCOMPARE(settings.limit(4), std::int16_t(50));
    QCOMPARE(settings.limit(5), std::int16_t(40));
    QCOMPARE(model.channel(2).low, std::int16_t(50));
    QCOMPARE(model.channel(2).high, std::int16_t(40));
}

// Runs with a QCoreApplication only, so tests added here cannot create widgets or pixmaps.
QTEST_GUILESS_MAIN(ChannelSettingsTest)
#include "channel_settings_test.moc"
