/*
 * Pins down the text that dates and database values take when stored and when shown again, and
 * which stored dates can be read back. The tests are table-driven: Qt Test calls a slot ending in
 * _data first to fill named rows, then runs the slot without that ending once for each row. QFETCH
 * picks the columns up by name there, so a column's name and type must agree in both slots. Rows
 * share no state, so one can be added without touching the others.
 */
#include "store/RecordText.h"

#include <QTest>

// Test columns travel as metatypes, so addColumn and QFETCH cannot carry a sqlite::Value without
// this declaration.
Q_DECLARE_METATYPE(sqlite::Value)

class RecordTextTest : public QObject {
    Q_OBJECT
private slots:
    void storedDateTimeForm_data();
    void storedDateTimeForm();
    void parseStoredDateTime_data();
    void parseStoredDateTime();
    void dateTimeTextHasShortDateFullYearAndSeconds_data();
    void dateTimeTextHasShortDateFullYearAndSeconds();
    void storedDateTimeTextReadsLikeLogging();
    void storedText_data();
    void storedText();
    void storedReadingText_data();
    void storedReadingText();
};

void RecordTextTest::storedDateTimeForm_data() {
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("stored");

    const QDate day(2026, 12, 22);
    const QTime time(10, 33, 1);
    // Fixed offsets keep the expected text the same in whatever time zone the test runs.
    QTest::newRow("east of UTC") << QDateTime(day, time, Qt::OffsetFromUTC, 3600)
                                 << "2026-12-22 10:33:01+01:00";
    // The offset is -12600 seconds, written as -03:30: one sign covers hours and minutes together.
    QTest::newRow("west of UTC, half hours")
        << QDateTime(day, time, Qt::OffsetFromUTC, -(3 * 3600 + 1800))
        << "2026-12-22 10:33:01-03:30";
    QTest::newRow("UTC") << QDateTime(day, time, Qt::UTC) << "2026-12-22 10:33:01+00:00";
    QTest::newRow("year before 1000 in four digits")
        << QDateTime(QDate(999, 3, 4), time, Qt::OffsetFromUTC, 0) << "0999-03-04 10:33:01+00:00";
    // 9.999 seconds become 09: the fraction is cut off, not rounded up to 10.
    QTest::newRow("milliseconds are not kept")
        << QDateTime(day, QTime(0, 0, 9, 999), Qt::OffsetFromUTC, 7200)
        << "2026-12-22 00:00:09+02:00";
}

void RecordTextTest::storedDateTimeForm() {
    QFETCH(QDateTime, moment);
    QFETCH(QString, stored);
    QCOMPARE(storedDateTime(moment), stored);
    // Inside the class the slot parseStoredDateTime hides the free function of the same name, so
    // the call needs the leading ::.
    const QDateTime back = ::parseStoredDateTime(stored);
    // Whole seconds are compared because the row with 999 milliseconds loses them in the text.
    QCOMPARE(back.toSecsSinceEpoch(), moment.toSecsSinceEpoch());
    // Equal moments can carry different offsets (10:33:01+01:00 is 09:33:01+00:00), so the offset
    // needs a check of its own.
    QCOMPARE(back.offsetFromUtc(), moment.offsetFromUtc());
}

void RecordTextTest::parseStoredDateTime_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    QTest::newRow("stored form") << "2026-12-22 10:33:01+01:00" << true;
    QTest::newRow("no offset") << "2026-12-22 10:33:01" << false;
    QTest::newRow("T separator") << "2026-12-22T10:33:01+01:00" << false;
    QTest::newRow("date only") << "2026-12-22" << false;
    QTest::newRow("other program's text") << "22/12/2026 10:33" << false;
    QTest::newRow("empty") << "" << false;
    // The shape is right here, but there is no month 13 and no day 40, so matching the pattern is
    // not enough.
    QTest::newRow("impossible date") << "2026-13-40 10:33:01+01:00" << false;
}

void RecordTextTest::parseStoredDateTime() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(::parseStoredDateTime(text).isValid(), valid);
}

void RecordTextTest::dateTimeTextHasShortDateFullYearAndSeconds_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");

    QTest::newRow("C") << "C"
                       << "22 Dec 2026 10:33:01";
    QTest::newRow("US, 12-hour clock, two-digit year widened") << "en_US"
                                                               << "12/22/2026 10:33:01 AM";
    QTest::newRow("Germany, two-digit year widened") << "de_DE"
                                                     << "22.12.2026 10:33:01";
    QTest::newRow("Britain, four-digit year kept") << "en_GB"
                                                   << "22/12/2026 10:33:01";
    QTest::newRow("Finland, dotted time") << "fi_FI"
                                          << "22.12.2026 10.33.01";
    QTest::newRow("Sweden, year first") << "sv_SE"
                                        << "2026-12-22 10:33:01";
}

void RecordTextTest::dateTimeTextHasShortDateFullYearAndSeconds() {
    QFETCH(QString, locale);
    QFETCH(QString, text);
    // A day above 12 cannot pass for a month, so day and month in the wrong order would show in
    // the text.
    const QDateTime moment(QDate(2026, 12, 22), QTime(10, 33, 1));
    QCOMPARE(dateTimeText(moment, QLocale(locale)), text);
}

// A reloaded row shows the wall-clock time the record was written with, in the same
// form as the row logging wrote.
void RecordTextTest::storedDateTimeTextReadsLikeLogging() {
    const QLocale locale(QStringLiteral("en_US"));
    // This is local time, which storing gives an offset. Two seconds before midnight, a shift to
    // an offset further east would change the date as well as the hour.
    const QDateTime logged(QDate(2026, 7, 1), QTime(23, 59, 58));
    const sqlite::Value stored = storedDateTime(logged);
    QCOMPARE(storedDateTimeText(stored, locale), dateTimeText(logged, locale));

    // Text that is not in the stored form comes back unchanged, and a value holding nothing gives
    // empty text; neither turns into a date.
    const sqlite::Value foreign = QStringLiteral("yesterday noon");
    QCOMPARE(storedDateTimeText(foreign, locale), QStringLiteral("yesterday noon"));
    QCOMPARE(storedDateTimeText(sqlite::Value{}, locale), QString());
}

void RecordTextTest::storedText_data() {
    QTest::addColumn<sqlite::Value>("value");
    QTest::addColumn<QString>("text");

    // The value is a double, so the outer zeros of 023.50 are already gone and cannot come back in
    // the text.
    QTest::newRow("023.50 as stored") << sqlite::Value(23.5) << "23.5";
    QTest::newRow("whole number, one decimal") << sqlite::Value(26.0) << "26.0";
    QTest::newRow("negative") << sqlite::Value(-4.25) << "-4.25";
    QTest::newRow("negative whole number") << sqlite::Value(-4.0) << "-4.0";
    QTest::newRow("zero") << sqlite::Value(0.0) << "0.0";
    // Negative zero compares equal to zero but keeps its sign bit, which plain number formatting
    // would show as a minus.
    QTest::newRow("negative zero") << sqlite::Value(-0.0) << "0.0";
    // In doubles 0.1 + 0.2 is not 0.3. Fewer digits than these would read back as a different
    // number.
    QTest::newRow("shortest round trip") << sqlite::Value(0.1 + 0.2) << "0.30000000000000004";
    QTest::newRow("a hundred thousand, no exponent") << sqlite::Value(100000.0) << "100000.0";
    QTest::newRow("a ten-thousandth, no exponent") << sqlite::Value(0.0001) << "0.0001";
    // 1e20 lies beyond the 64-bit integer range (about 9.2e18), so writing whole numbers by way of
    // an integer would fail here.
    QTest::newRow("large") << sqlite::Value(1e20) << "100000000000000000000.0";
    // An integer gets no decimal from storedText, while storedReadingText below turns the integer
    // 26 into 26.0.
    QTest::newRow("integer") << sqlite::Value(std::int64_t(125)) << "125";
    // Text made of digits is not read as a number, which would lose its leading zeros.
    QTest::newRow("text kept") << sqlite::Value(QStringLiteral("0042")) << "0042";
    QTest::newRow("missing") << sqlite::Value() << "";
}

void RecordTextTest::storedText() {
    QFETCH(sqlite::Value, value);
    QFETCH(QString, text);
    QCOMPARE(::storedText(value), text);
}

void RecordTextTest::storedReadingText_data() {
    QTest::addColumn<sqlite::Value>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("number") << sqlite::Value(23.5) << "23.5";
    QTest::newRow("whole number") << sqlite::Value(26.0) << "26.0";
    QTest::newRow("integer stored by another program") << sqlite::Value(std::int64_t(26)) << "26.0";
    QTest::newRow("text kept") << sqlite::Value(QStringLiteral("n/a")) << "n/a";
    QTest::newRow("missing") << sqlite::Value() << "";
}

void RecordTextTest::storedReadingText() {
    QFETCH(sqlite::Value, value);
    QFETCH(QString, text);
    QCOMPARE(::storedReadingText(value), text);
}

// Runs under a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(RecordTextTest)
#include "record_text_test.moc"
