/*
 * Drives the station model through its setters and checks the ways it reports back. Changed
 * readings, lamps and settings are gathered into one signal carrying combined flags, which comes
 * once the event loop runs, while records are signalled within the call that logs or deletes them.
 * Lamp and heater transitions are kept in a bounded list until a caller takes them. The last test
 * compares passInputs before and after setters to see which of them count as input to the pass.
 */
#include "model/StationModel.h"

#include <QSignalSpy>
#include <QTest>

// The station model: what it announces, and when.
class StationModelTest : public QObject {
    Q_OBJECT
private slots:
    void changesAreAnnouncedOnceAfterTheEvent();
    void settingWhatIsThereChangesNothing();
    void recordsAreAnnouncedAtOnceEachOne();
    void transitionsAreKeptUntilTaken();
    void passInputsCountWhatThePassJudges();
};

void StationModelTest::changesAreAnnouncedOnceAfterTheEvent() {
    StationModel model;
    QSignalSpy changed(&model, &StationModel::changed);
    // The values go round channels 0 to 7; the last, 499, lands on channel 3 because 499 is 62 * 8
    // + 3.
    for (int n = 0; n < 500; ++n)
        model.setValue(n % 8, QString::number(n), n);
    model.setLamp(2, Lamp::OutOfBand);
    model.setLow(1, 9);
    // No event has been processed since the first setter, so the signal must still be waiting.
    QCOMPARE(changed.count(), 0);
    // This runs the event loop until the count is 1 or the time is up.
    QTRY_COMPARE(changed.count(), 1);
    const auto what = changed.first().first().value<StationModel::Changes>();
    QCOMPARE(what, StationModel::Changes(StationModel::Readings | StationModel::Lamps |
                                         StationModel::Settings));
    QCOMPARE(model.channel(3).value, QStringLiteral("499"));
    QCOMPARE(model.channel(3).reading, 499.0);
}

void StationModelTest::settingWhatIsThereChangesNothing() {
    StationModel model;
    model.setLow(0, 7);
    model.setValue(0, QStringLiteral("23.5"), 23.5);
    // The setup's own changes must be out before the spy starts, or they would be counted below.
    model.flushChanges();
    QSignalSpy changed(&model, &StationModel::changed);
    model.setLow(0, 7);
    model.setValue(0, QStringLiteral("23.5"), 23.5);
    // A new model already has its port closed, so this is no change either.
    model.setPort(PortState::Closed);
    model.flushChanges();
    QCOMPARE(changed.count(), 0);

    // An empty value is a value: the display then shows its two spaces.
    QVERIFY(!model.channel(5).received);
    model.setValue(5, QString(), 0);
    QVERIFY(model.channel(5).received);
}

void StationModelTest::recordsAreAnnouncedAtOnceEachOne() {
    StationModel model;
    QSignalSpy logged(&model, &StationModel::recordLogged);
    QSignalSpy deleted(&model, &StationModel::recordsDeleted);
    QVERIFY(!model.recordCountShown());
    model.logRecord({1, QDateTime::currentDateTime(), {}}, 1);
    model.logRecord({2, QDateTime::currentDateTime(), {}}, 2);
    // The event loop has not run in between, so both signals were sent directly and were not
    // merged into one.
    QCOMPARE(logged.count(), 2);
    QCOMPARE(logged.last().first().value<LoggedRecord>().srNo, 2);
    QVERIFY(model.recordCountShown());
    QCOMPARE(model.recordCount(), 2);
    QCOMPARE(model.lastSerial(), 2);
    model.deleteRecords();
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(model.recordCount(), 0);
    // After a deletion the count stays on show as 0, unlike in a new model, where it is not shown
    // at all.
    QVERIFY(model.recordCountShown());
}

// A lamp or heater that changes what it shows is a transition; the start colour and the
// heater-off picture of start-up are none.
void StationModelTest::transitionsAreKeptUntilTaken() {
    StationModel model;
    model.setHeater(0, Heater::Off);
    model.setLamp(0, Lamp::InBand);
    QVERIFY(model.takeTransitions().empty());

    model.setHeater(0, Heater::On);
    // Setting the same state again adds nothing, so these four calls leave three transitions.
    model.setHeater(0, Heater::On);
    model.setLamp(3, Lamp::OutOfBand);
    model.setLamp(3, Lamp::InBand);
    const std::vector<Transition> taken = model.takeTransitions();
    QCOMPARE(taken.size(), size_t(3));
    QCOMPARE(taken[0].kind, Transition::Kind::Heater);
    QCOMPARE(taken[0].channel, 0);
    QVERIFY(taken[0].on);
    QCOMPARE(taken[1].kind, Transition::Kind::Lamp);
    QVERIFY(taken[1].on);
    // For a lamp, on means out of band: the third transition is channel 3 coming back into band.
    QVERIFY(!taken[2].on);
    // Not strictly less, since both may fall on the same clock reading.
    QVERIFY(taken[0].time <= taken[2].time);
    QVERIFY(model.takeTransitions().empty());

    // Nobody takes them: the oldest are dropped, the newest kept.
    for (std::size_t n = 0; n < StationModel::transitionsKept + 10; ++n)
        model.setHeater(1, n % 2 == 0 ? Heater::On : Heater::Off);
    const std::vector<Transition> kept = model.takeTransitions();
    QCOMPARE(kept.size(), StationModel::transitionsKept);
    QCOMPARE(kept.back().on, (StationModel::transitionsKept + 9) % 2 == 0);
}

void StationModelTest::passInputsCountWhatThePassJudges() {
    StationModel model;
    const auto before = model.passInputs();
    model.setValue(0, QStringLiteral("25.0"), 25);
    const auto afterValue = model.passInputs();
    QVERIFY(afterValue != before);
    model.setValue(0, QStringLiteral("25"), 25); // another text, the same reading
    QCOMPARE(model.passInputs(), afterValue);
    model.setSetPoint(0, 30);
    QVERIFY(model.passInputs() != afterValue);
    const auto afterSetting = model.passInputs();
    model.setLamp(0, Lamp::OutOfBand);
    model.setHeater(0, Heater::On);
    model.setRecords(3, 3);
    // Lamps, heaters and record numbers leave the value alone; a new reading or set point changed
    // it above.
    QCOMPARE(model.passInputs(), afterSetting);
}

QTEST_MAIN(StationModelTest)
#include "station_model_test.moc"
