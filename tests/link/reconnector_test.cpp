/*
 * Checks when a Reconnector makes its attempts and when it stops making them. The static schedule
 * is tested as plain data; the other tests run an instance with a lambda that counts calls and
 * decides success, and with a TimeUnit that shrinks one second of the schedule to 10 or 20 ms.
 * They spin the event loop through QTRY macros and qWait(), then compare the lambda's count with
 * attempts(), active() and the reconnected signal.
 */
#include "link/Reconnector.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::chrono::milliseconds)

class ReconnectorTest : public QObject {
    Q_OBJECT
private slots:
    void schedule_data();
    void schedule();
    void keepsTryingOnScheduleUntilThePortOpens();
    void stopGivesUp();
    void aSecondLossStartsAgain();
};

void ReconnectorTest::schedule_data() {
    QTest::addColumn<int>("attempt");
    QTest::addColumn<int>("seconds");
    QTest::newRow("first") << 1 << 1;
    QTest::newRow("second") << 2 << 2;
    QTest::newRow("last of the first ten seconds") << 10 << 10;
    QTest::newRow("first of the slow ones") << 11 << 15;
    QTest::newRow("a minute on") << 20 << 60;
}

void ReconnectorTest::schedule() {
    QFETCH(int, attempt);
    QFETCH(int, seconds);
    QCOMPARE(Reconnector::schedule().at(attempt), std::chrono::seconds(seconds));
}

// One second of the schedule is 20 ms here: thirteen attempts take 25 "seconds".
void ReconnectorTest::keepsTryingOnScheduleUntilThePortOpens() {
    constexpr auto second = 20ms;
    QElapsedTimer clock;
    QList<qint64> made;
    Reconnector reconnector(
        [&] {
            // The time is noted before success is decided, so the successful thirteenth attempt is
            // in the list too.
            made << clock.elapsed();
            return made.size() == 13;
        },
        TimeUnit(second));
    QSignalSpy back(&reconnector, &Reconnector::reconnected);
    // Started before the reconnector, so a recorded time can't come out early merely because the
    // clock began late.
    clock.start();
    reconnector.start();
    QVERIFY(reconnector.active());
    QTRY_COMPARE_WITH_TIMEOUT(back.size(), 1, 10000);
    QVERIFY(!reconnector.active());
    QCOMPARE(made.size(), 13);
    QCOMPARE(reconnector.attempts(), 13);
    // No attempt comes before its time: between them the reconnector only waits.
    for (int n = 1; n <= made.size(); ++n)
        QVERIFY2(made[n - 1] >= TimeUnit(second).of(Reconnector::schedule().at(n)).count() - 1,
                 qPrintable(QString::number(n)));
    // The signal carries the time the line was away: 25 units of 20 ms are 500 ms, less 1 ms for
    // rounding.
    QVERIFY(back.first().first().value<std::chrono::milliseconds>() >= 25 * second - 1ms);
    // Ten more units outlast the five-unit gap between slow attempts, so a fourteenth attempt
    // would show up here.
    QTest::qWait(10 * second.count());
    QCOMPARE(made.size(), 13);
}

void ReconnectorTest::stopGivesUp() {
    int made = 0;
    Reconnector reconnector(
        [&] {
            ++made;
            return false;
        },
        TimeUnit(10ms));
    QSignalSpy back(&reconnector, &Reconnector::reconnected);
    reconnector.start();
    QTRY_VERIFY(made >= 3);
    reconnector.stop();
    const int before = made;
    QVERIFY(!reconnector.active());
    QTest::qWait(200);
    QCOMPARE(made, before);
    QCOMPARE(back.size(), 0);
}

void ReconnectorTest::aSecondLossStartsAgain() {
    int made = 0;
    bool present = false;
    Reconnector reconnector(
        [&] {
            ++made;
            return present;
        },
        TimeUnit(10ms));
    QSignalSpy back(&reconnector, &Reconnector::reconnected);
    reconnector.start();
    // Twelve attempts take the run past the ten quick ones, so the second start() has a slow stage
    // to return from.
    QTRY_VERIFY(made >= 12);
    present = true;
    QTRY_COMPARE(back.size(), 1);
    // Lost again: the quick attempts come first again.
    made = 0;
    present = false;
    reconnector.start();
    QTRY_VERIFY(made >= 2);
    reconnector.stop();
    // Equal counts show that start() began counting again instead of adding to the first run's
    // attempts.
    QCOMPARE(reconnector.attempts(), made);
}

QTEST_GUILESS_MAIN(ReconnectorTest)
#include "reconnector_test.moc"
