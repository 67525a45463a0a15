/*
 * Checks the summary that LogStats::gather makes of a log: record count, first and last time,
 * gaps, and the figures for each temperature channel. Each test writes a small log into the fresh
 * folder from init, opens a RecordReader on it and gathers over a TimeRange with a gap limit in
 * seconds. The helpers turn times and gaps into text, so that expected values can be written as
 * they are stored.
 */
#include "RecordFiles.h"
#include "recordfile/Stats.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

using recordfiles::berlin;
using recordfiles::minute;
using recordfiles::rangeOf;
using recordfiles::Row;
using recordfiles::stationRow;

namespace {

// Adds the values after serial and time, so temps must hold one for each of the eight channels, in
// order; an invalid QVariant leaves a channel without a value.
Row withTemps(std::int64_t serial, const QString& time, QVariantList temps) {
    Row row{QString::number(serial), time};
    row += temps;
    return row;
}

// No time gives a null QString, which compares equal to the "" in the data rows.
QString shownTime(const std::optional<StoredTime>& time) {
    return time ? QString::fromStdString(time->storedText()) : QString();
}

// Writes a gap as "from to seconds", with both times as stored, offset included.
QStringList gapsOf(const LogStats& stats) {
    QStringList gaps;
    for (const LogStats::Gap& gap : stats.gaps)
        gaps << QStringLiteral("%1 %2 %3")
                    .arg(QString::fromStdString(gap.from.storedText()),
                         QString::fromStdString(gap.to.storedText()))
                    .arg(gap.seconds());
    return gaps;
}

} // namespace

class StatsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void summaries_data();
    void summaries();
    void channelsSummedUp();
    void gapsAcrossClockChanges();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
};

void StatsTest::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("brel.mdb"));
}

void StatsTest::summaries_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<qint64>("gap");
    QTest::addColumn<qint64>("records");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QStringList>("gaps");

    // Minutes 0, 1, 2, then 5, 6, then 20 (from 10:00 +01:00), and one record out of order
    // at minute 3, stored last.
    const QString m0 = minute(0), m2 = minute(2), m5 = minute(5), m6 = minute(6), m20 = minute(20),
                  m3 = minute(3);
    // The record at minute 3 follows the one at minute 20 in the file. It is counted, but it does
    // not become the last time, adds no gap by going backwards and does not shorten the 180
    // seconds between minutes 2 and 5.
    QTest::newRow("everything, gaps over a minute")
        << ""
        << "" << qint64(60) << qint64(7) << m0 << m20
        << QStringList{m2 + " " + m5 + " 180", m6 + " " + m20 + " 840"};
    QTest::newRow("gaps over five minutes")
        << ""
        << "" << qint64(300) << qint64(7) << m0 << m20 << QStringList{m6 + " " + m20 + " 840"};
    // The limit has to be exceeded: with 60 a step of 60 seconds is no gap, with 59 it is.
    QTest::newRow("gaps of exactly a minute are none")
        << ""
        << "" << qint64(59) << qint64(7) << m0 << m20
        << QStringList{minute(0) + " " + minute(1) + " 60", minute(1) + " " + m2 + " 60",
                       m2 + " " + m5 + " 180", m5 + " " + m6 + " 60", m6 + " " + m20 + " 840"};
    // The end takes in the whole minute 10:06, so minutes 2, 5, 6 and the late 3 make four
    // records.
    QTest::newRow("a range") << "2026-12-22T10:02"
                             << "2026-12-22T10:06" << qint64(60) << qint64(4) << m2 << m6
                             << QStringList{m2 + " " + m5 + " 180"};
    QTest::newRow("an empty range") << "2026-12-23"
                                    << "" << qint64(60) << qint64(0) << ""
                                    << "" << QStringList();
}

void StatsTest::summaries() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(qint64, gap);
    QFETCH(qint64, records);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QStringList, gaps);
    recordfiles::create(path, {stationRow(1, minute(0)), stationRow(2, minute(1)),
                               stationRow(3, minute(2)), stationRow(4, minute(5)),
                               stationRow(5, minute(6)), stationRow(6, minute(20)),
                               stationRow(7, minute(3))});
    RecordReader reader(path);
    // An empty from or to leaves that side of the range open.
    const LogStats stats = LogStats::gather(reader, rangeOf(from, to), gap);
    QCOMPARE(stats.records, records);
    QCOMPARE(shownTime(stats.first), first);
    QCOMPARE(shownTime(stats.last), last);
    QCOMPARE(gapsOf(stats), gaps);
}

void StatsTest::channelsSummedUp() {
    recordfiles::create(path, {});
    RecordReader empty(path);
    const LogStats none = LogStats::gather(empty, TimeRange{}, 60);
    QCOMPARE(none.records, 0);
    QVERIFY(!none.first && !none.last);
    QCOMPARE(none.channels[0].values, 0);

    // Channel 0 adds up to -5.5 + 4.5 + 1 + 1000 = 1000, a mean of 250 over four values. Channel 2
    // gives 0.6 / 4 = 0.15. The record without a readable time takes part in both.
    recordfiles::append(
        path, {withTemps(1, minute(0), {-5.5, 10, 0.1, 100, 7, 7, 7, QVariant()}),
               withTemps(2, minute(1), {4.5, 20, 0.2, -100, 7, 7, 7, QVariant()}),
               withTemps(3, minute(2), {1.0, 30, 0.3, 0, 7, 7, QStringLiteral("n/a"), QVariant()}),
               Row{QStringLiteral("4"), QStringLiteral("not a time"), 1000, 0, 0, 0, 7, 7, 7,
                   QVariant()}});
    RecordReader reader(path);
    const LogStats stats = LogStats::gather(reader, TimeRange{}, 60);
    QCOMPARE(stats.records, 4);
    QCOMPARE(stats.withoutTime, 1);
    QCOMPARE(stats.channels[0].values, 4);
    QCOMPARE(stats.channels[0].minimum, -5.5);
    QCOMPARE(stats.channels[0].maximum, 1000.0);
    QCOMPARE(stats.channels[0].mean, 250.0);
    QCOMPARE(stats.channels[2].mean, 0.15);
    QCOMPARE(stats.channels[3].minimum, -100.0);
    QCOMPARE(stats.channels[3].maximum, 100.0);
    QCOMPARE(stats.channels[6].values, 3); // text is no reading
    QCOMPARE(stats.channels[7].values, 0);

    // A range leaves out the record without a time.
    RecordReader ranged(path);
    // With a lower bound the fourth record drops out, and its 1000 with it, so the maximum falls
    // to 4.5.
    const LogStats inRange =
        LogStats::gather(ranged, rangeOf(QStringLiteral("2026-12-22"), {}), 60);
    QCOMPARE(inRange.records, 3);
    QCOMPARE(inRange.withoutTime, 0);
    QCOMPARE(inRange.channels[0].maximum, 4.5);
}

void StatsTest::gapsAcrossClockChanges() {
    // Thirty seconds apart in real time while the clocks go forward, and again while they
    // go back; then fifteen.
    recordfiles::create(path, {stationRow(1, QStringLiteral("2026-03-29 01:59:30+01:00")),
                               stationRow(2, QStringLiteral("2026-03-29 03:00:00+02:00")),
                               stationRow(3, QStringLiteral("2026-10-25 02:59:40+02:00")),
                               stationRow(4, QStringLiteral("2026-10-25 02:00:10+01:00")),
                               stationRow(5, QStringLiteral("2026-10-25 02:00:25+01:00"))});
    RecordReader reader(path);
    const LogStats stats = LogStats::gather(reader, TimeRange{}, 60);
    // The one gap over 60 seconds is the summer between the pairs; Qt works out its length
    // independently.
    const qint64 summer =
        QDateTime::fromString(QStringLiteral("2026-03-29T03:00:00+02:00"), Qt::ISODate)
            .secsTo(
                QDateTime::fromString(QStringLiteral("2026-10-25T02:59:40+02:00"), Qt::ISODate));
    QCOMPARE(
        gapsOf(stats),
        QStringList{
            QStringLiteral("2026-03-29 03:00:00+02:00 2026-10-25 02:59:40+02:00 %1").arg(summer)});
    // The latest instant counts, though 02:59:40+02:00 shows a later time of day.
    QCOMPARE(shownTime(stats.last), QStringLiteral("2026-10-25 02:00:25+01:00"));

    RecordReader ranged(path);
    // A limit of 20 separates the last two steps: 30 seconds is reported, 15 is not.
    const LogStats autumn = LogStats::gather(ranged, rangeOf(QStringLiteral("2026-10-25"), {}), 20);
    QCOMPARE(autumn.records, 3);
    QCOMPARE(gapsOf(autumn), QStringList{"2026-10-25 02:59:40+02:00 2026-10-25 02:00:10+01:00 30"});
}

QTEST_GUILESS_MAIN(StatsTest)
#include "stats_test.moc"
