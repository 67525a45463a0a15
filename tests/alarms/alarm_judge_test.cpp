/*
 * Feeds rows of timed readings to AlarmJudge, moves its clock past the last one, and compares the
 * events as text with two other lists: those of a slow model run on the same row, and those
 * written in the row. Small generators build the readings and are joined with +. A separate test
 * follows nextDeadline through changes that wait, count and are cancelled on two channels.
 */
#include "alarms/AlarmJudge.h"
#include "protocol/ChannelDecision.h"

#include <QTest>
#include <optional>
#include <vector>

// The alarm judgement of one channel against a small reference: the same readings, judged
// at the same moments, stepped through millisecond by millisecond as the plain rule says
// it, "the alarm changes once the lamp has shown the other state for the delay without a
// break". Each case also gives, by hand, what the operator must be told.
namespace {

// The limits default to 7 and 40, so most rows need give just a time and a reading.
struct Sample {
    std::int64_t at = 0; // ms
    double reading = 0;
    std::int16_t low = 7;
    std::int16_t high = 40;
};
using Samples = std::vector<Sample>;

// Goes through inBand, the same function that decides the lamp, so a reading equal to a limit is
// inside.
BandJudgement judged(const Sample& s) {
    return {!inBand(s.reading, s.low, s.high), s.reading, s.low, s.high};
}

// "L 10000 5000 high 40 41.5": kind, when it counted, since when, which limit, its value,
// the reading.
QString text(const AlarmEvent& e) {
    // Leaves out the channel, which the test compares separately.
    return QStringLiteral("%1 %2 %3 %4 %5 %6")
        .arg(e.kind == AlarmKind::Leaving ? QStringLiteral("L") : QStringLiteral("R"))
        .arg(e.atMs)
        .arg(e.sinceMs)
        .arg(e.limit == AlarmLimit::Low ? QStringLiteral("low") : QStringLiteral("high"))
        .arg(e.limitValue)
        .arg(e.value);
}

QStringList texts(const std::vector<AlarmEvent>& events) {
    QStringList list;
    for (const AlarmEvent& e : events)
        list << text(e);
    return list;
}

// The rule, millisecond by millisecond. At each millisecond the change waiting counts
// first if it has lasted the delay, then the judgements of that millisecond are taken.
std::vector<AlarmEvent> reference(const Samples& samples, std::int64_t delay,
                                  const AlarmState& restored, std::int64_t end) {
    // Needs at least one sample, and samples in ascending time: one dated before its predecessor
    // would never equal t and would block those after it.
    std::vector<AlarmEvent> events;
    bool active = restored.active;
    AlarmLimit limit = restored.limit;
    // When the judgements began to disagree with `active`; empty while no change waits.
    std::optional<std::int64_t> differentSince;
    AlarmLimit waitingLimit = AlarmLimit::High;
    std::optional<Sample> last;
    // Call it only while differentSince is set, since it is dereferenced here. `last` is set by
    // then, because a sample started the wait.
    const auto count = [&](std::int64_t at) {
        AlarmEvent e;
        e.atMs = at;
        e.sinceMs = *differentSince;
        e.kind = active ? AlarmKind::Returning : AlarmKind::Leaving;
        e.limit = waitingLimit;
        // The limit's value and the reading come from the latest sample, not from the one that
        // began the wait. So an alarm that left at 40 can return naming 50.
        e.limitValue = waitingLimit == AlarmLimit::Low ? last->low : last->high;
        e.value = last->reading;
        events.push_back(e);
        active = !active;
        // Remembered so that the return names the limit by which the alarm began.
        limit = waitingLimit;
        differentSince.reset();
    };
    std::size_t next = 0;
    for (std::int64_t t = samples.front().at; t <= end; ++t) {
        // Comes before the samples of this millisecond, so a reading that arrives exactly at the
        // deadline is too late to cancel the change or to be reported with it.
        if (differentSince && t - *differentSince >= delay)
            count(*differentSince + delay);
        for (; next < samples.size() && samples[next].at == t; ++next) {
            last = samples[next];
            const bool outside = judged(*last).outside;
            // The lamp agrees with the alarm again: a waiting change is dropped, and the next one
            // starts its delay from zero.
            if (outside == active) {
                differentSince.reset();
                continue;
            }
            if (!differentSince) {
                differentSince = t;
                // Fixed when the wait begins. A return takes the alarm's own limit; a departure
                // takes the low limit if the reading is below it, otherwise the high one.
                waitingLimit = !outside                    ? limit
                               : last->reading < last->low ? AlarmLimit::Low
                                                           : AlarmLimit::High;
            }
            // Without a delay the change counts within this millisecond, before another sample of
            // the same millisecond could cancel it.
            if (delay == 0)
                count(t);
        }
    }
    return events;
}

// A reading every second from `from` for `count` seconds, alternating between a and b.
Samples alternating(std::int64_t from, int count, double a, double b, std::int16_t high = 40) {
    // Even positions take a, odd ones b, so an even count ends on b.
    Samples samples;
    for (int i = 0; i < count; ++i)
        samples.push_back({from + 1000 * i, i % 2 == 0 ? a : b, 7, high});
    return samples;
}

// Times are not shifted: each part carries its own start, and the caller must keep the parts in
// order.
Samples operator+(Samples a, const Samples& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Samples steady(std::int64_t from, int count, double reading, std::int16_t low = 7,
               std::int16_t high = 40) {
    // The last sample is at from + 1000 * (count - 1): three from 3000 end at 5000.
    Samples samples;
    for (int i = 0; i < count; ++i)
        samples.push_back({from + 1000 * i, reading, low, high});
    return samples;
}

const AlarmState notInAlarm{};
// The reference takes just the active flag and the limit from this state.
const AlarmState inHighAlarm{true, AlarmLimit::High, 40, 1000, 45};

} // namespace

// Lets the type be a test data column; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Samples)
Q_DECLARE_METATYPE(AlarmState)

class AlarmJudgeTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls the _data slot first, then runs the slot of the same name once for each row.
    void matchesTheReference_data();
    void matchesTheReference();
    void deadlinesComeFromTheChangesWaiting();
};

void AlarmJudgeTest::matchesTheReference_data() {
    QTest::addColumn<Samples>("samples");
    QTest::addColumn<int>("delay");
    QTest::addColumn<AlarmState>("restored");
    QTest::addColumn<QStringList>("told");

    // Delay.
    QTest::newRow("no delay: each crossing counts at once")
        << (steady(0, 3, 30) + steady(3000, 2, 41) + steady(5000, 2, 30)) << 0 << notInAlarm
        << QStringList{"L 3000 3000 high 40 41", "R 5000 5000 high 40 30"};
    // Outside from 2000 until the inside reading at 11000, which is 9 s of the 10 needed.
    QTest::newRow("outside shorter than the delay: nothing")
        << (steady(0, 2, 30) + steady(2000, 9, 41) + steady(11000, 20, 30)) << 10000 << notInAlarm
        << QStringList{};
    // 2000 + 10000 gives the alarm at 12000; inside from 17000 gives its end at 27000.
    QTest::newRow("outside for the delay: counted then, and its end a delay after it")
        << (steady(0, 2, 30) + steady(2000, 15, 41.5) + steady(17000, 15, 39)) << 10000
        << notInAlarm << QStringList{"L 12000 2000 high 40 41.5", "R 27000 17000 high 40 39"};
    // The delay ends at 1000 + 2000 = 3000, when 48 from 2500 is the latest reading. The next
    // sample comes at 9000, so the judge must date the event back and not report 50.
    QTest::newRow("the reading that counts is the last one before the delay ends")
        << Samples{{0, 30}, {1000, 41}, {2000, 45}, {2500, 48}, {9000, 50}} << 2000 << notInAlarm
        << QStringList{"L 3000 1000 high 40 48"};

    // Flapping at a limit.
    QTest::newRow("flapping at the high limit with a delay: nothing")
        << alternating(0, 61, 40.0, 40.1) << 10000 << notInAlarm << QStringList{};
    // 40.0 is inside and 40.1 outside, so each sample after the first is a change.
    QTest::newRow("flapping at the high limit without delay: every change")
        << alternating(0, 4, 40.0, 40.1) << 0 << notInAlarm
        << QStringList{"L 1000 1000 high 40 40.1", "R 2000 2000 high 40 40",
                       "L 3000 3000 high 40 40.1"};
    // In alarm from 10000, the channel then dips inside for one second at a time, and each reading
    // of 40.1 cancels the waiting return.
    QTest::newRow("flapping back while in alarm: the alarm goes on")
        << (steady(0, 15, 45) + alternating(15000, 60, 39.9, 40.1) + steady(75000, 12, 45)) << 10000
        << notInAlarm << QStringList{"L 10000 0 high 40 45"};
    // The twentieth sample, 6.9 at 19000, starts the unbroken stretch, so the alarm counts at
    // 24000 with the reading 6.5.
    QTest::newRow("flapping at the low limit, then below it for good")
        << (alternating(0, 20, 7.0, 6.9) + steady(20000, 12, 6.5)) << 5000 << notInAlarm
        << QStringList{"L 24000 19000 low 7 6.5"};

    // Band crossings both ways.
    QTest::newRow("below the low limit and back")
        << (steady(0, 2, 20) + steady(2000, 3, 5) + steady(5000, 3, 8)) << 1000 << notInAlarm
        << QStringList{"L 3000 2000 low 7 5", "R 6000 5000 low 7 8"};
    QTest::newRow("the limits themselves are inside")
        << (steady(0, 3, 7) + steady(3000, 3, 40)) << 0 << notInAlarm << QStringList{};
    // Going from 5 to 45 at 2000 stays outside, so no event is due, and the return still names the
    // low limit.
    QTest::newRow("across the whole band in one step: one alarm, by the limit it crossed")
        << (steady(0, 2, 5) + steady(2000, 5, 45) + steady(7000, 3, 30)) << 0 << notInAlarm
        << QStringList{"L 0 0 low 7 5", "R 7000 7000 low 7 30"};
    QTest::newRow("above, back, and below: two alarms")
        << (steady(0, 3, 45) + steady(3000, 3, 20) + steady(6000, 3, 3)) << 1000 << notInAlarm
        << QStringList{"L 1000 0 high 40 45", "R 4000 3000 high 40 20", "L 7000 6000 low 7 3"};

    // Limits changed.
    QTest::newRow("high limit raised while in alarm: its end names the new limit")
        << (steady(0, 12, 45) + steady(12000, 12, 45, 7, 50)) << 10000 << notInAlarm
        << QStringList{"L 10000 0 high 40 45", "R 22000 12000 high 50 45"};
    // The reading stays at 30; the limit falling to 25 at 3000 is what starts the delay.
    QTest::newRow("high limit lowered below the reading")
        << (steady(0, 3, 30) + steady(3000, 3, 30, 7, 25)) << 1000 << notInAlarm
        << QStringList{"L 4000 3000 high 25 30"};
    // 30 is below the low limit of 50, and that side is tested first, so the event names the low
    // limit.
    QTest::newRow("low limit set above the high limit: every reading outside")
        << (steady(0, 2, 30) + steady(2000, 3, 30, 50, 40)) << 0 << notInAlarm
        << QStringList{"L 2000 2000 low 50 30"};
    // The narrower band lasts from 2000 to 5000, 3 s of the 10 needed.
    QTest::newRow("limit moved back before the delay: nothing")
        << (steady(0, 2, 30) + steady(2000, 3, 30, 7, 25) + steady(5000, 20, 30)) << 10000
        << notInAlarm << QStringList{};

    // A restart in alarm.
    QTest::newRow("restarted in alarm, still outside: no new alarm")
        << steady(100000, 30, 45) << 10000 << inHighAlarm << QStringList{};
    // The delay of the return runs from the first reading after the restart, 100000, to 110000.
    QTest::newRow("restarted in alarm, back inside: its end, a delay later")
        << steady(100000, 30, 30) << 10000 << inHighAlarm
        << QStringList{"R 110000 100000 high 40 30"};
    // Inside from 100000 to 105000 is half the delay; the reading of 45 then cancels the return.
    QTest::newRow("restarted in alarm, back inside only briefly: no end")
        << (steady(100000, 5, 30) + steady(105000, 30, 45)) << 10000 << inHighAlarm
        << QStringList{};
    QTest::newRow("restarted out of alarm, outside: an alarm")
        << steady(100000, 3, 45) << 0 << notInAlarm << QStringList{"L 100000 100000 high 40 45"};
}

void AlarmJudgeTest::matchesTheReference() {
    QFETCH(Samples, samples);
    QFETCH(int, delay);
    QFETCH(AlarmState, restored);
    QFETCH(QStringList, told);

    // The first and the last channel.
    for (const int chan : {0, 7}) {
        AlarmJudge judge{std::chrono::milliseconds(delay)};
        judge.restore(chan, restored);
        std::vector<AlarmEvent> events;
        for (const Sample& s : samples)
            judge.observe(chan, s.at, judged(s), events);
        // Runs on past the delay, so a change begun by the very last sample still has time to
        // count.
        const std::int64_t end = samples.back().at + delay + 1000;
        judge.advance(end, events);
        for (const AlarmEvent& e : events)
            QCOMPARE(e.channel, chan);
        QCOMPARE(texts(events), texts(reference(samples, delay, restored, end)));
        QCOMPARE(texts(events), told);
        // The alarm stands where the last event left it, on that channel alone.
        const bool active =
            events.empty() ? restored.active : events.back().kind == AlarmKind::Leaving;
        // Without events the restored state must still hold.
        QCOMPARE(judge.state(chan).active, active);
        QCOMPARE(judge.anyActive(), active);
        QVERIFY(!judge.state(chan == 0 ? 7 : 0).active);
    }
}

// The station's timer waits for the earliest change waiting, on any channel.
void AlarmJudgeTest::deadlinesComeFromTheChangesWaiting() {
    // Channel 2 goes above its band at 1000 and channel 5 below its own at 4000, so their delays
    // end at 11000 and 14000.
    AlarmJudge judge{std::chrono::seconds(10)};
    std::vector<AlarmEvent> events;
    QVERIFY(!judge.nextDeadline());
    judge.observe(2, 1000, judged({1000, 45}), events);
    judge.observe(5, 4000, judged({4000, 3}), events);
    QCOMPARE(judge.nextDeadline(), std::optional<std::int64_t>(11000));
    // One millisecond early, nothing may count yet.
    judge.advance(10999, events);
    QVERIFY(events.empty());
    judge.advance(11000, events);
    QCOMPARE(texts(events), QStringList{"L 11000 1000 high 40 45"});
    // Channel 2 has counted and waits for nothing, which leaves channel 5 with 4000 + 10000.
    QCOMPARE(judge.nextDeadline(), std::optional<std::int64_t>(14000));
    judge.observe(5, 5000, judged({5000, 20}), events); // back before its delay
    // Channel 2 is in alarm, but an alarm that merely stands sets no deadline.
    QVERIFY(!judge.nextDeadline());
    judge.setDelay(std::chrono::seconds(2));
    // Channel 2 comes back inside under the new delay: 20000 + 2000 = 22000.
    judge.observe(2, 20000, judged({20000, 20}), events);
    QCOMPARE(judge.nextDeadline(), std::optional<std::int64_t>(22000));
}

// Runs the test without a graphical application, so no display is needed.
QTEST_GUILESS_MAIN(AlarmJudgeTest)
#include "alarm_judge_test.moc"
