/*
 * Checks how a retry schedule turns an attempt number into a wait and a moment, and how a time
 * unit scales a span. Where a function has a partner ending in _data, Qt Test runs it once for
 * each row the partner adds, and QFETCH picks the row's columns by name. Expected waits are
 * written in whole seconds, so a row reads as the plain list of waits from the first attempt on.
 */
#include "model/RetrySchedule.h"

#include <QTest>

using namespace std::chrono_literals;
using Waits = QList<qint64>;

// The test table keeps its values by meta-type, so the schedule must be declared as one, outside
// any namespace, before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(RetrySchedule)

namespace {

// The waits before the first `count` attempts, in seconds.
Waits waitsOf(const RetrySchedule& schedule, int count) {
    Waits waits;
    // Attempts count from 1. The cast cuts fractions off, so a wait of 1.5 s would show as 1.
    for (int n = 1; n <= count; ++n)
        waits << std::chrono::duration_cast<std::chrono::seconds>(schedule.wait(n)).count();
    return waits;
}

} // namespace

class RetryScheduleTest : public QObject {
    Q_OBJECT
private slots:
    void waits_data();
    void waits();
    void attemptsComeAtTheSumOfTheWaits();
    void aScheduleHasAWait();
    void unitScalesSpans_data();
    void unitScalesSpans();
};

void RetryScheduleTest::waits_data() {
    QTest::addColumn<RetrySchedule>("schedule");
    QTest::addColumn<Waits>("seconds");
    QTest::newRow("every second, then every five")
        << RetrySchedule::quickThenSlow(10, 1s, 5s) << Waits{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 5, 5};
    QTest::newRow("doubling up to half a minute")
        << RetrySchedule::doubling(1s, 30s) << Waits{1, 2, 4, 8, 16, 30, 30, 30};
    QTest::newRow("doubling to exactly its last")
        << RetrySchedule::doubling(1min, 8min) << Waits{60, 120, 240, 480, 480, 480};
    // The limit holds for the first wait too: 10 s is cut to 5 s.
    QTest::newRow("first beyond the last") << RetrySchedule::doubling(10s, 5s) << Waits{5, 5, 5};
    // A table need not rise; past its end the last entry repeats, so attempts 4 and 5 wait 7 s
    // again.
    QTest::newRow("a table") << RetrySchedule({3s, 1s, 7s}) << Waits{3, 1, 7, 7, 7};
}

void RetryScheduleTest::waits() {
    QFETCH(RetrySchedule, schedule);
    QFETCH(Waits, seconds);
    QCOMPARE(waitsOf(schedule, int(seconds.size())), seconds);
}

void RetryScheduleTest::attemptsComeAtTheSumOfTheWaits() {
    const RetrySchedule schedule = RetrySchedule::doubling(1s, 30s);
    std::chrono::milliseconds sum{0};
    QCOMPARE(schedule.at(0), sum);
    for (int n = 1; n <= 40; ++n) {
        sum += schedule.wait(n);
        QCOMPARE(schedule.at(n), sum);
    }
    // The doubling waits make 31 s and three at the limit 90 s, so attempt 8 comes at 121 s.
    QCOMPARE(schedule.at(8), 1s + 2s + 4s + 8s + 16s + 30s + 30s + 30s);
}

void RetryScheduleTest::aScheduleHasAWait() {
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, RetrySchedule({}));
}

void RetryScheduleTest::unitScalesSpans_data() {
    QTest::addColumn<qint64>("second");
    QTest::addColumn<qint64>("span");
    QTest::addColumn<qint64>("real");
    QTest::newRow("real seconds") << qint64(1000) << qint64(42000) << qint64(42000);
    QTest::newRow("ten minutes of 10 ms seconds") << qint64(10) << qint64(600000) << qint64(6000);
    QTest::newRow("a quarter second") << qint64(250) << qint64(1500) << qint64(375);
    // 500 ms at 1 real ms per second is half a millisecond, which must come out as 0 and not be
    // rounded up.
    QTest::newRow("less than a millisecond") << qint64(1) << qint64(500) << qint64(0);
}

void RetryScheduleTest::unitScalesSpans() {
    QFETCH(qint64, second);
    QFETCH(qint64, span);
    QFETCH(qint64, real);
    const TimeUnit unit{std::chrono::milliseconds(second)};
    QCOMPARE(unit.of(std::chrono::milliseconds(span)), std::chrono::milliseconds(real));
    // A default unit leaves the row's span as it is.
    QCOMPARE(TimeUnit().of(std::chrono::milliseconds(span)), std::chrono::milliseconds(span));
}

QTEST_GUILESS_MAIN(RetryScheduleTest)
#include "retry_schedule_test.moc"
