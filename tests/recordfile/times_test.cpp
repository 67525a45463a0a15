/*
 * Checks the conversions between time as text, wall-clock time and seconds since the epoch.
 * StoredTime reads the strict form used in the log, WallTime does the calendar arithmetic,
 * LocalTime maps wall-clock times to instants in a zone, and TimeArgument reads what a user may
 * type as the edge of a range. Expected instants come from Qt's own date classes through utc(), so
 * the code is measured against a second implementation. The tests share nothing but the constant
 * berlin.
 */
#include "recordfile/LocalTime.h"
#include "recordfile/StoredTime.h"
#include "recordfile/TimeRange.h"

#include <QDateTime>
#include <QTest>

namespace {

// The text needs a Z or an offset; without one Qt would take it in the time zone of the machine.
qint64 utc(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toSecsSinceEpoch();
}

// A named zone, so that results do not depend on where the tests run.
const LocalTime berlin{QTimeZone("Europe/Berlin")};

} // namespace

class TimesTest : public QObject {
    Q_OBJECT
private slots:
    void storedTimesRead_data();
    void storedTimesRead();
    void wallTimesRoundTripOverCenturies();
    void spreadsheetSerials_data();
    void spreadsheetSerials();
    void localTimesAcrossClockChanges_data();
    void localTimesAcrossClockChanges();
    void timeArguments_data();
    void timeArguments();
};

void TimesTest::storedTimesRead_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("instant");

    QTest::newRow("winter") << "2026-12-22 10:33:01+01:00" << true << utc("2026-12-22T09:33:01Z");
    QTest::newRow("summer") << "2026-07-01 00:00:00+02:00" << true << utc("2026-06-30T22:00:00Z");
    // The sign covers hours and minutes of the offset: 23:30 plus 5:30 is 05:00 on the next day.
    QTest::newRow("west of UTC") << "2026-01-05 23:30:00-05:30" << true
                                 << utc("2026-01-06T05:00:00Z");
    QTest::newRow("leap day") << "2024-02-29 12:00:00+00:00" << true << utc("2024-02-29T12:00:00Z");
    // The form is right from here to "month 13", but the value does not exist; such times are
    // refused, not carried over into the next day or year.
    QTest::newRow("no leap day") << "2026-02-29 12:00:00+00:00" << false << qint64(0);
    QTest::newRow("hour 24") << "2026-12-22 24:00:00+01:00" << false << qint64(0);
    QTest::newRow("second 60") << "2026-12-22 10:00:60+01:00" << false << qint64(0);
    QTest::newRow("month 13") << "2026-13-01 10:00:00+01:00" << false << qint64(0);
    // The rows from here on break the form itself or, with +19:00, the range of offsets. A T is
    // refused although isoText writes one.
    QTest::newRow("without offset") << "2026-12-22 10:33:01" << false << qint64(0);
    QTest::newRow("with T") << "2026-12-22T10:33:01+01:00" << false << qint64(0);
    QTest::newRow("offset too large") << "2026-12-22 10:33:01+19:00" << false << qint64(0);
    QTest::newRow("the grid's form") << "22/12/2026 10:33:01" << false << qint64(0);
    QTest::newRow("letters") << "2026-1x-22 10:33:01+01:00" << false << qint64(0);
}

void TimesTest::storedTimesRead() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qint64, instant);
    // Must be a named variable: the string_view points into it while the text is parsed.
    const QByteArray bytes = text.toLatin1();
    const std::optional<StoredTime> time =
        parseStoredTime(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    QCOMPARE(time.has_value(), valid);
    if (!valid)
        return;
    QCOMPARE(time->utc(), instant);
    // Writing the time again has to give the very text that was read, with its own offset and not
    // one converted to UTC.
    QCOMPARE(QString::fromStdString(time->storedText()), text);
    // The ISO form differs in one character, the blank at index 10. replace changes its object,
    // hence the copy.
    QCOMPARE(QString::fromStdString(time->isoText()), QString(text).replace(10, 1, u'T'));
}

void TimesTest::wallTimesRoundTripOverCenturies() {
    // Against Qt's calendar, a day at a time, leap years and century years included.
    const QDate first(1899, 12, 25);
    // Steps of seven days from 1899 to the end of 2100 pass 1900 and 2100, which are no leap
    // years, and 2000, which is one.
    for (QDate date = first; date.year() < 2101; date = date.addDays(7)) {
        const WallTime wall{date.year(), date.month(), date.day(), 13, 45, 10};
        const qint64 expected = QDateTime(date, QTime(13, 45, 10), Qt::UTC).toSecsSinceEpoch();
        QCOMPARE(wall.seconds(), expected);
        // Before 1970 the seconds are negative, so the day has to be rounded down, not towards
        // zero: 1969-12-31 13:45:10 is -36890, which belongs to day -1 with 49510 seconds gone.
        const WallTime back = WallTime::fromSeconds(expected);
        QCOMPARE(QDate(back.year, back.month, back.day), date);
        QCOMPARE(QTime(back.hour, back.minute, back.second), QTime(13, 45, 10));
    }
}

void TimesTest::spreadsheetSerials_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("serial");
    // Spreadsheets count 1900-01-01 as day 1 and (wrongly) keep 1900-02-29, so day 61 is
    // 1900-03-01; 2000-01-01 is 36526.
    QTest::newRow("1900-03-01") << "1900-03-01 00:00:00+00:00" << 61.0;
    QTest::newRow("2000-01-01") << "2000-01-01 00:00:00+01:00" << 36526.0;
    QTest::newRow("noon") << "2000-01-01 12:00:00-08:00" << 36526.5;
    // The whole part is 36526 + 9852 = 46378 and the fraction 86399/86400, just short of the next
    // day.
    QTest::newRow("a second before midnight")
        << "2026-12-22 23:59:59+01:00"
        << 36526.0 + QDate(2000, 1, 1).daysTo(QDate(2026, 12, 22)) + 86399.0 / 86400;
}

void TimesTest::spreadsheetSerials() {
    QFETCH(QString, text);
    QFETCH(double, serial);
    const QByteArray bytes = text.toLatin1();
    const std::optional<StoredTime> time =
        parseStoredTime(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    QVERIFY(time);
    // The wall-clock time counts, not the instant: the offset plays no part.
    QCOMPARE(time->spreadsheetSerial(), serial);
}

void TimesTest::localTimesAcrossClockChanges_data() {
    QTest::addColumn<WallTime>("wall");
    QTest::addColumn<QList<qint64>>("instants");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");

    QTest::newRow("an ordinary hour")
        << WallTime{2026, 12, 22, 10, 30, 0} << QList<qint64>{utc("2026-12-22T09:30:00Z")}
        << utc("2026-12-22T09:30:00Z") << utc("2026-12-22T09:30:00Z");
    // Clocks go from 02:00 to 03:00 on 29 March 2026 (01:00 UTC).
    QTest::newRow("skipped when clocks go forward")
        << WallTime{2026, 3, 29, 2, 30, 0} << QList<qint64>{} << utc("2026-03-29T01:00:00Z")
        << utc("2026-03-29T01:00:00Z");
    // Clocks go from 03:00 back to 02:00 on 25 October 2026 (01:00 UTC).
    QTest::newRow("repeated when clocks go back")
        << WallTime{2026, 10, 25, 2, 30, 0}
        << QList<qint64>{utc("2026-10-25T00:30:00Z"), utc("2026-10-25T01:30:00Z")}
        << utc("2026-10-25T00:30:00Z") << utc("2026-10-25T01:30:00Z");
}

void TimesTest::localTimesAcrossClockChanges() {
    QFETCH(WallTime, wall);
    QFETCH(QList<qint64>, instants);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    // wall.seconds() counts the wall-clock time as if it were UTC; berlin finds the true instants
    // for it, the earliest first.
    const std::vector<std::int64_t> found = berlin.instantsAt(wall.seconds());
    QCOMPARE(QList<qint64>(found.begin(), found.end()), instants);
    QCOMPARE(berlin.firstInstantShowing(wall.seconds()), first);
    QCOMPARE(berlin.lastInstantShowing(wall.seconds()), last);
}

void TimesTest::timeArguments_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // The first instant that the text covers; end is the first one after it. The distance is thus
    // the precision given: a day, 60 seconds or one second.
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");

    QTest::newRow("a date: the whole local day")
        << "2026-12-22" << true << utc("2026-12-21T23:00:00Z") << utc("2026-12-22T23:00:00Z");
    QTest::newRow("a minute") << "2026-12-22T10:30" << true << utc("2026-12-22T09:30:00Z")
                              << utc("2026-12-22T09:31:00Z");
    QTest::newRow("a second, with a blank")
        << "2026-12-22 10:30:15" << true << utc("2026-12-22T09:30:15Z")
        << utc("2026-12-22T09:30:16Z");
    // A Z or an offset in the text takes the place of the Berlin zone, so 10:30:15 stays 10:30:15
    // in UTC.
    QTest::newRow("Z") << "2026-12-22T10:30:15Z" << true << utc("2026-12-22T10:30:15Z")
                       << utc("2026-12-22T10:30:16Z");
    QTest::newRow("offset with colon")
        << "2026-12-22T10:30+05:30" << true << utc("2026-12-22T05:00:00Z")
        << utc("2026-12-22T05:01:00Z");
    // 10:30 at eight hours behind UTC is 18:30 UTC.
    QTest::newRow("offset without colon")
        << "2026-12-22T10:30-0800" << true << utc("2026-12-22T18:30:00Z")
        << utc("2026-12-22T18:31:00Z");
    QTest::newRow("offset in hours") << "2026-12-22T10:30:00+01" << true
                                     << utc("2026-12-22T09:30:00Z") << utc("2026-12-22T09:30:01Z");
    QTest::newRow("summer day") << "2026-07-01" << true << utc("2026-06-30T22:00:00Z")
                                << utc("2026-07-01T22:00:00Z");
    // The day clocks go forward has 23 hours, the day they go back 25.
    QTest::newRow("day clocks go forward")
        << "2026-03-29" << true << utc("2026-03-28T23:00:00Z") << utc("2026-03-29T22:00:00Z");
    QTest::newRow("day clocks go back")
        << "2026-10-25" << true << utc("2026-10-24T22:00:00Z") << utc("2026-10-25T23:00:00Z");
    // Start and end coincide, so a minute that did not occur covers nothing.
    QTest::newRow("a minute skipped")
        << "2026-03-29T02:30" << true << utc("2026-03-29T01:00:00Z") << utc("2026-03-29T01:00:00Z");
    // From its first showing to the end of its second.
    QTest::newRow("a minute shown twice")
        << "2026-10-25T02:30" << true << utc("2026-10-25T00:30:00Z") << utc("2026-10-25T01:31:00Z");

    // Refused are, among others, an hour without minutes, an offset on a bare date, fractions of a
    // second and a date without hyphens. Each text becomes part of its row's name, so a failure
    // tells which one it was.
    for (const char* wrong :
         {"", "yesterday", "2026-12-22T", "2026-12-22T10", "2026-13-01", "2026-02-30",
          "2026-12-22T24:00", "2026-12-22T10:60", "2026-12-22+01:00", "2026-12-22T10:30+19:00",
          "22/12/2026", "2026-12-22T10:30:15.5", "20261222"})
        QTest::newRow(qPrintable(QStringLiteral("not a time: \"%1\"").arg(wrong)))
            << QString::fromLatin1(wrong) << false << qint64(0) << qint64(0);
}

void TimesTest::timeArguments() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    // Both edges are parsed from the same text and have to agree on whether it is valid.
    const std::optional<std::int64_t> from =
        TimeArgument::parse(text, TimeArgument::Edge::Start, berlin);
    const std::optional<std::int64_t> to =
        TimeArgument::parse(text, TimeArgument::Edge::End, berlin);
    QCOMPARE(from.has_value(), valid);
    QCOMPARE(to.has_value(), valid);
    if (!valid)
        return;
    QCOMPARE(*from, start);
    QCOMPARE(*to, end);
}

QTEST_GUILESS_MAIN(TimesTest)
#include "times_test.moc"
