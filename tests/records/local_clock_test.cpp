/*
 * Checks that LocalClock turns milliseconds since 1970 into a QDateTime with the right local
 * offset. The tests set TZ and, except for the last, hand the clock a lambda as its source of
 * time, so zone and instant are both fixed; the last compares it with Qt's own local time. TZ
 * belongs to the whole process, so init() saves it and cleanup() restores it around each test
 * function and data row.
 */
#include "records/LocalClock.h"

#include <QTest>
#include <cstdlib>
#include <ctime>

namespace {

// Zones written as POSIX rules, so that the test needs no zone files.
const char* const berlinRule = "CET-1CEST,M3.5.0,M10.5.0/3";
// POSIX counts offsets westward: NST3:30 is 3 h 30 min behind UTC, while CET-1 above is one hour
// ahead.
const char* const stJohnsRule = "NST3:30NDT,M3.2.0,M11.1.0";

qint64 utcMs(int year, int month, int day, int hour, int minute, int second) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC)
        .toMSecsSinceEpoch();
}

} // namespace

class LocalClockTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void wallClockAndOffset_data();
    void wallClockAndOffset();
    void daylightSavingFollowedAtOnce();
    void changedZoneFollowedWithinAMinute();
    void agreesWithQtsLocalTime();

private:
    QByteArray savedZone_;
    bool hadZone_ = false;
};

void LocalClockTest::init() {
    // An unset TZ and an empty one both read as an empty array, so whether it was set is kept
    // separately.
    hadZone_ = qEnvironmentVariableIsSet("TZ");
    savedZone_ = qgetenv("TZ");
}

void LocalClockTest::cleanup() {
    if (hadZone_)
        qputenv("TZ", savedZone_);
    else
        qunsetenv("TZ");
    // Makes the C library take up the restored TZ, as it may still hold the test's zone.
    tzset();
}

void LocalClockTest::wallClockAndOffset_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("wallClock");
    QTest::addColumn<int>("offset");

    QTest::newRow("winter east of UTC")
        << QByteArray(berlinRule) << utcMs(2026, 12, 22, 9, 33, 1) << "2026-12-22 10:33:01" << 3600;
    QTest::newRow("summer east of UTC")
        << QByteArray(berlinRule) << utcMs(2026, 7, 1, 22, 30, 0) << "2026-07-02 00:30:00" << 7200;
    QTest::newRow("west of UTC, half hours")
        << QByteArray(stJohnsRule) << utcMs(2026, 1, 15, 2, 0, 0) << "2026-01-14 22:30:00"
        << -(3 * 3600 + 1800);
    QTest::newRow("UTC") << QByteArray("UTC0") << utcMs(2026, 12, 22, 9, 33, 1)
                         << "2026-12-22 09:33:01" << 0;
    QTest::newRow("milliseconds kept")
        << QByteArray("UTC0") << utcMs(2026, 12, 22, 9, 33, 1) + 999 << "2026-12-22 09:33:01" << 0;
    // This is -3601001 ms. Whole seconds must be rounded down, to -3602; cutting toward zero would
    // give -3601 and show 23:59:59.
    QTest::newRow("before 1970") << QByteArray(berlinRule) << utcMs(1969, 12, 31, 22, 59, 59) - 1
                                 << "1969-12-31 23:59:58" << 3600;
}

void LocalClockTest::wallClockAndOffset() {
    QFETCH(QByteArray, zone);
    QFETCH(qint64, ms);
    QFETCH(QString, wallClock);
    QFETCH(int, offset);
    qputenv("TZ", zone);
    LocalClock clock([ms] { return ms; });
    const QDateTime now = clock();
    QCOMPARE(now.offsetFromUtc(), offset);
    QCOMPARE(now.toMSecsSinceEpoch(), ms);
    QCOMPARE(now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), wallClock);
}

void LocalClockTest::daylightSavingFollowedAtOnce() {
    qputenv("TZ", berlinRule);
    // 02:00 CET on the last Sunday of March, when clocks jump to 03:00, so one second later reads
    // 03:00:01.
    const qint64 change = utcMs(2026, 3, 29, 1, 0, 0);
    qint64 ms = change - 1000;
    LocalClock clock([&ms] { return ms; });
    QCOMPARE(clock().offsetFromUtc(), 3600);
    ms = change + 1000;
    const QDateTime after = clock();
    QCOMPARE(after.offsetFromUtc(), 7200);
    QCOMPARE(after.time(), QTime(3, 0, 1));
}

void LocalClockTest::changedZoneFollowedWithinAMinute() {
    qputenv("TZ", berlinRule);
    qint64 ms = utcMs(2026, 12, 22, 9, 0, 0);
    LocalClock clock([&ms] { return ms; });
    QCOMPARE(clock().offsetFromUtc(), 3600);
    qputenv("TZ", stJohnsRule);
    // Exactly the interval, so the clock must look again when the elapsed time equals it, not only
    // when it exceeds it.
    ms += LocalClock::zoneLookIntervalMs;
    QCOMPARE(clock().offsetFromUtc(), -(3 * 3600 + 1800));
    // A clock set back is no reason to keep the zone longer.
    qputenv("TZ", "UTC0");
    ms -= 3600'000;
    QCOMPARE(clock().offsetFromUtc(), 0);
}

void LocalClockTest::agreesWithQtsLocalTime() {
    for (const char* zone : {berlinRule, stJohnsRule}) {
        qputenv("TZ", zone);
        LocalClock clock;
        const QDateTime ours = clock();
        const QDateTime qts = QDateTime::currentDateTime();
        QCOMPARE(ours.offsetFromUtc(), qts.offsetFromUtc());
        // msecsTo() compares instants and would miss a wrong offset, which the line above catches.
        // The clocks are read one after the other, hence the tolerance.
        QVERIFY(std::abs(ours.msecsTo(qts)) < 2000);
    }
}

QTEST_GUILESS_MAIN(LocalClockTest)
#include "local_clock_test.moc"
