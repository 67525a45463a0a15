/*
 * Feeds Import::run with CSV files written out byte by byte and compares both the result it
 * returns and the records stored afterwards. init names a record file and a CSV file in a fresh
 * folder but creates neither, so a test can tell whether an import made the record file. Rows that
 * cannot be used are counted in the result, while an unusable CSV file or a record file that
 * refuses the write ends the import with an exception. Several tests run the same CSV twice, first
 * in a way that must leave the records as they were and then in one that must succeed. Export and
 * check are run on the same values, to hold the three to one set of rules.
 */
#include "RecordFiles.h"
#include "recordfile/Check.h"
#include "recordfile/Export.h"
#include "recordfile/Failures.h"
#include "recordfile/Import.h"
#include "store/LogStore.h"
#include "store/StationLock.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <limits>
#include <unistd.h>

using recordfiles::berlin;
using recordfiles::Row;
using recordfiles::stationRow;

namespace {

// The header and a row as mdb-export writes them from an old Access log: text and dates
// quoted, numbers as %.16g, dates in the C locale's %x %X, lines ended by LF.
const QByteArray mdbHeader =
    "\"Sr No\",\"TimeAndDate\",\"Temp1\",\"Temp2\",\"Temp3\",\"Temp4\",\"Temp5\",\"Temp6\","
    "\"Temp7\",\"Temp8\"\n";

// Quotes the serial number and the date but joins the temperatures as they are, so a test can pass
// too few, too many or malformed ones. Nothing is escaped, so a quote in an argument goes straight
// into the file.
QByteArray mdbRow(int serial, const char* date,
                  const QByteArray& temps = "23.5,24,25.1,-3,0,7,40,25") {
    return QByteArray("\"") + QByteArray::number(serial) + "\",\"" + date + "\"," + temps + "\n";
}

// Lists the serial numbers as text, repeated ones included, so a record that was added twice shows
// up in a comparison.
QStringList serialsIn(const QString& path) {
    QStringList serials;
    for (const Row& row : recordfiles::rows(path))
        serials << row[0].toString();
    return serials;
}

// Asks a run to stop at its nth report.
class StopAt : public Progress {
public:
    // Reports count from 1: with 2, the first call of advance leaves 1 and goes on, the second
    // leaves 0 and asks to stop. Later calls go on asking.
    explicit StopAt(int report)
        : left_(report) {}
    void start(std::int64_t) override {}
    bool advance(std::int64_t) override { return --left_ > 0; }
    void finish() override {}

private:
    int left_;
};

} // namespace

// Qt Test runs init before each test and before each row of its table, and fills the table from
// the slot with _data at the end of its name. The options that tests hand to import are given by
// position: the first renumbers the records, the second skips bad rows.
class ImportTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void readsWhatMdbExportWrites();
    void readsWhatExportWrites_data();
    void readsWhatExportWrites();
    void columnsAreFoundByTheirNames();
    void badRowsAreNamedByTheirLines_data();
    void badRowsAreNamedByTheirLines();
    void aQuoteOpenAtTheEndIsABadRow();
    void localTimesAcrossClockChanges();
    void renumberingFollowsTheExistingRecords();
    void filesThatAreNoRecords_data();
    void filesThatAreNoRecords();
    void aWriteThatFailsTakesBackWhatWasAdded();
    void refusedBesideARunningStation_data();
    void refusedBesideARunningStation();
    void refusesWhatCheckReports_data();
    void refusesWhatCheckReports();
    void linesEndedEachWay_data();
    void linesEndedEachWay();
    void anInterruptedImportLeavesNothing_data();
    void anInterruptedImportLeavesNothing();

private:
    void writeCsv(const QByteArray& bytes) const;
    // Runs with Berlin time whatever the zone of the machine, because the expected offsets depend
    // on it. Exceptions pass through to the test.
    Import::Result import(Import::Options options = {}) const {
        return Import::run(path, csv, options, berlin());
    }

    std::unique_ptr<QTemporaryDir> dir;
    // The record file that an import adds to. Tests that begin without one rely on its absence to
    // show that a refused import creates nothing.
    QString path;
    QString csv;
};

void ImportTest::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("brel.mdb"));
    csv = dir->filePath(QStringLiteral("old.csv"));
}

// Opening with WriteOnly empties the file, so a second call in a test replaces the first CSV. The
// bytes are written without any translation of line ends.
void ImportTest::writeCsv(const QByteArray& bytes) const {
    QFile file(csv);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void ImportTest::readsWhatMdbExportWrites() {
    // The rows cover winter time, summer time and both centuries of a two-digit year: 26 is read
    // as 2026 and 99 as 1999.
    writeCsv(mdbHeader + mdbRow(1, "12/22/26 13:45:10") +
             mdbRow(2, "07/01/26 08:00:05", "0.1,1e+20,-0.25,100,1,2,3,4.000000000000001") +
             mdbRow(3, "12/31/99 23:59:59"));
    const Import::Result result = import();
    // rows counts what was read and imported what was stored; the two agree here because there are
    // no bad rows.
    QCOMPARE(result.rows, 3);
    QCOMPARE(result.badRows, 0);
    QCOMPARE(result.imported, 3);

    // The station's own form: text serial numbers, times with the offset of their day.
    const std::vector<Row> rows = recordfiles::rows(path);
    QCOMPARE(rows.size(), std::size_t(3));
    QCOMPARE(rows[0], (Row{QStringLiteral("1"), QStringLiteral("2026-12-22 13:45:10+01:00"), 23.5,
                           24.0, 25.1, -3.0, 0.0, 7.0, 40.0, 25.0}));
    // July gets +02:00. The last temperature needs its sixteen digits to come back as the same
    // double, so it would show any rounding on the way.
    QCOMPARE(rows[1], (Row{QStringLiteral("2"), QStringLiteral("2026-07-01 08:00:05+02:00"), 0.1,
                           1e20, -0.25, 100.0, 1.0, 2.0, 3.0, 4.000000000000001}));
    QCOMPARE(rows[2][1], QVariant(QStringLiteral("1999-12-31 23:59:59+01:00")));
    // The count that the database keeps beside the log has to grow with the import, or it would no
    // longer agree with the rows.
    QCOMPARE(recordfiles::scalar(path, QStringLiteral("SELECT records FROM log_tally")).toInt(), 3);
}

void ImportTest::readsWhatExportWrites_data() {
    QTest::addColumn<QStringList>("names"); // of channels 1 to 8; empty: none
    QTest::addColumn<QString>("unit");
    // The first line as UTF-8 bytes. The degree sign is \xc2\xb0, and the literals are broken
    // after it because the C that follows would otherwise be read as one more hexadecimal digit.
    QTest::addColumn<QByteArray>("header");

    QTest::newRow("the fields' own names")
        << QStringList() << QString()
        << QByteArray("Sr No,TimeAndDate,Temp1,Temp2,Temp3,Temp4,Temp5,Temp6,Temp7,Temp8\r\n");
    // Names with what a CSV field quotes, one that could be taken for another field's, and
    // a unit that is no ASCII.
    QTest::newRow("names and a unit") << QStringList{QStringLiteral("Kettle"),
                                                     QString(),
                                                     QStringLiteral("Mash \"tun\", top"),
                                                     QStringLiteral("Temp8"),
                                                     QString(),
                                                     QString(),
                                                     QString(),
                                                     QStringLiteral("[spare]")}
                                      << QStringLiteral("°C")
                                      << QByteArray("Sr No,TimeAndDate,Temp1 Kettle [\xc2\xb0"
                                                    "C],Temp2 [\xc2\xb0"
                                                    "C],"
                                                    "\"Temp3 Mash \"\"tun\"\", top [\xc2\xb0"
                                                    "C]\",Temp4 Temp8 [\xc2\xb0"
                                                    "C],"
                                                    "Temp5 [\xc2\xb0"
                                                    "C],Temp6 [\xc2\xb0"
                                                    "C],Temp7 [\xc2\xb0"
                                                    "C],"
                                                    "Temp8 [spare] [\xc2\xb0"
                                                    "C]\r\n");
    // The list stops after channel 2, and the other channels keep their bare field names. Without
    // a unit there are no brackets.
    QTest::newRow("names alone")
        << QStringList{QString(), QStringLiteral("Wort")} << QString()
        << QByteArray("Sr No,TimeAndDate,Temp1,Temp2 Wort,Temp3,Temp4,Temp5,Temp6,Temp7,Temp8\r\n");
}

// What export writes, import reads back as it was stored, whatever the channels are called.
void ImportTest::readsWhatExportWrites() {
    QFETCH(QStringList, names);
    QFETCH(QString, unit);
    QFETCH(QByteArray, header);
    ChannelNames channels;
    for (int chan = 0; chan < names.size(); ++chan)
        channels.names[std::size_t(chan)] = names[chan];
    channels.unit = unit;
    const QString source = dir->filePath(QStringLiteral("source.mdb"));
    // The second time lies in the hour that Berlin's clocks show twice, and the third has an
    // offset that is not Berlin's. Both come back intact only if the written offset is used
    // instead of the zone.
    recordfiles::create(source, {stationRow(5, QStringLiteral("2026-12-22 10:33:01+01:00"), 23.5),
                                 stationRow(6, QStringLiteral("2026-10-25 02:10:00+01:00"), -0.1),
                                 stationRow(7, QStringLiteral("2026-07-01 00:00:00-05:30"), 1e-7)});
    {
        // The block finishes the export before the CSV is opened for reading.
        RecordReader reader(source);
        OutputFile output = OutputFile::create(csv);
        exportCsv(reader, TimeRange{}, output, nullptr, channels);
    }
    QFile written(csv);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // readLine keeps the line end, so the comparison covers the CR LF as well.
    QCOMPARE(written.readLine(), header);
    // Headers with names must lead back to their fields: "Temp4 Temp8 [°C]" is channel 4, found by
    // the field in front and not by the name that follows.
    const Import::Result result = import();
    QCOMPARE(result.badRows, 0);
    QCOMPARE(result.imported, 3);
    QCOMPARE(recordfiles::rows(path), recordfiles::rows(source));
}

void ImportTest::columnsAreFoundByTheirNames() {
    // Another order, another spelling of the time's header, a column of its own, a byte
    // order mark, CR LF line ends and blank lines at the end.
    writeCsv(
        "\xEF\xBB\xBFID,Temp8,Temp7,Temp6,Temp5,Temp4,Temp3,Temp2,Temp1,Time And Date,sr no\r\n"
        "17,8,7,6,5,4,3,2,1,2026-12-22T10:00:00Z,1\r\n"
        "18,8,7,6,5,4,3,2,1,2026-12-22 11:00:00,2\r\n"
        "\r\n\r\n");
    const Import::Result result = import();
    // The additional column ID takes no part in the import, and the blank lines at the end do not
    // count as bad rows.
    QCOMPARE(result.badRows, 0);
    QCOMPARE(result.imported, 2);
    const std::vector<Row> rows = recordfiles::rows(path);
    // Each temperature equals the number of its channel, so two mixed-up columns would show. The
    // time ending in Z is stored with +00:00 and is not converted to local time.
    QCOMPARE(rows[0], (Row{QStringLiteral("1"), QStringLiteral("2026-12-22 10:00:00+00:00"), 1.0,
                           2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0}));
    // A time without an offset is taken as Berlin time, which in December is +01:00.
    QCOMPARE(rows[1][1], QVariant(QStringLiteral("2026-12-22 11:00:00+01:00")));
}

// Each row of the table is one broken CSV row together with the line number and a part of the
// message that must be reported for it.
void ImportTest::badRowsAreNamedByTheirLines_data() {
    QTest::addColumn<QByteArray>("row"); // the third line, after the header and a good row
    QTest::addColumn<qint64>("line");    // where the bad row is reported
    QTest::addColumn<QString>("problem");

    QTest::newRow("a field short") << QByteArray("\"3\",\"12/22/26 10:02:00\",1,2,3,4,5,6,7\n")
                                   << qint64(3) << "it has 9 fields, the header 10";
    // Nine temperatures after the serial number and the date make 11 fields.
    QTest::newRow("a field too many") << mdbRow(3, "12/22/26 10:02:00", "1,2,3,4,5,6,7,8,9")
                                      << qint64(3) << "it has 11 fields, the header 10";
    QTest::newRow("a serial number of letters")
        << QByteArray("\"three\",\"12/22/26 10:02:00\",1,2,3,4,5,6,7,8\n") << qint64(3)
        << "Sr No \"three\" is not a serial number";
    QTest::newRow("serial number 0")
        << mdbRow(0, "12/22/26 10:02:00") << qint64(3) << "Sr No \"0\" is not a serial number";
    QTest::newRow("a negative serial number")
        << QByteArray("\"-3\",\"12/22/26 10:02:00\",1,2,3,4,5,6,7,8\n") << qint64(3)
        << "Sr No \"-3\" is not a serial number";
    QTest::newRow("no date") << mdbRow(3, "") << qint64(3) << "TimeAndDate \"\" is not a date";
    // The month comes first in these dates, and 13 is not reinterpreted as a day.
    QTest::newRow("month 13") << mdbRow(3, "13/22/26 10:02:00") << qint64(3)
                              << "TimeAndDate \"13/22/26 10:02:00\" is not a date";
    // The text has the right form but names a day that does not exist, which gives a different
    // message from a text that is no date.
    QTest::newRow("30 February") << mdbRow(3, "02/30/26 10:02:00") << qint64(3)
                                 << "is not a date and time";
    QTest::newRow("13 PM") << mdbRow(3, "12/22/2026 13:02:00 PM") << qint64(3)
                           << "is not a date and time";
    // Clocks jump from 02:00 to 03:00 that night, so 02:30 names no instant and is refused rather
    // than moved.
    QTest::newRow("a time the clocks skipped")
        << mdbRow(3, "03/29/26 02:30:00") << qint64(3) << "skipped when clocks were put forward";
    QTest::newRow("an offset that is none")
        << mdbRow(3, "2026-12-22T10:00:00+25:00") << qint64(3) << "offset from UTC";
    QTest::newRow("a temperature of text") << mdbRow(3, "12/22/26 10:02:00", "1,2,n/a,4,5,6,7,8")
                                           << qint64(3) << "Temp3 \"n/a\" is not a number";
    // The comma at the end opens an eighth temperature that is empty; the number of fields is
    // right, so the complaint is about the value.
    QTest::newRow("no temperature") << mdbRow(3, "12/22/26 10:02:00", "1,2,3,4,5,6,7,") << qint64(3)
                                    << "Temp8 \"\" is not a number";
    QTest::newRow("a temperature with more after it")
        << mdbRow(3, "12/22/26 10:02:00", "1,2,3,4,5,6,7,8.5.1") << qint64(3)
        << "Temp8 \"8.5.1\" is not a number";
    // This is 2^64 - 1. It must be refused as too large and not wrap round into some other number;
    // the highest serial number is 2^63 - 1.
    QTest::newRow("a serial number beyond the stored range")
        << QByteArray("\"18446744073709551615\",\"12/22/26 10:02:00\",1,2,3,4,5,6,7,8\n")
        << qint64(3)
        << "Sr No \"18446744073709551615\" is not a serial number (a whole number from 1 to "
           "9223372036854775807)";
    // Number parsers commonly accept nan and inf, so these are refused for not being finite, with
    // a message of their own.
    QTest::newRow("not a number") << mdbRow(3, "12/22/26 10:02:00", "1,2,3,nan,5,6,7,8")
                                  << qint64(3) << "Temp4 \"nan\" is not a finite number";
    QTest::newRow("infinity") << mdbRow(3, "12/22/26 10:02:00", "inf,2,3,4,5,6,7,8") << qint64(3)
                              << "Temp1 \"inf\" is not a finite number";
    QTest::newRow("minus infinity") << mdbRow(3, "12/22/26 10:02:00", "1,2,3,4,5,6,7,-Infinity")
                                    << qint64(3) << "Temp8 \"-Infinity\" is not a finite number";
    // The largest double is about 1.8e308, so this text has the form of a number but no value that
    // could be stored.
    QTest::newRow("beyond the range of numbers")
        << mdbRow(3, "12/22/26 10:02:00", "1,2,1e309,4,5,6,7,8") << qint64(3)
        << "Temp3 \"1e309\" is beyond the range of numbers";
    // The length is passed because a byte array made from a plain literal would end at the NUL.
    // The message has to show that byte as \0.
    QTest::newRow("a NUL in a temperature")
        << mdbRow(3, "12/22/26 10:02:00", QByteArray("20.5\0,2,3,4,5,6,7,8", 20)) << qint64(3)
        << "Temp1 \"20.5\\0\" is not a number";
    // Control characters must appear in the message in escaped form, and a backslash doubled, so
    // that the two cannot be confused. In the CSV a backslash is an ordinary character and does
    // not protect the quote after it.
    QTest::newRow("control characters in a field")
        << QByteArray("\"3\",\"12/22/26 10:02:00\",\"1\t\x1b[31m\\\",2,3,4,5,6,7,8\n") << qint64(3)
        << "Temp1 \"1\\t\\x1b[31m\\\\\" is not a number";
    QTest::newRow("after a field over two lines")
        << QByteArray("\"3\n\",\"12/22/26 10:02:00\",1,2,3,4,5,6,7,8\n") << qint64(3)
        << "Sr No \"3\\n\" is not a serial number";
    // An open quote runs on into the next line, up to the quote that opens its first field.
    QTest::newRow("a quote not closed") << QByteArray("\"3\",\"12/22/26 10:02:00,1,2,3,4,5,6,7,8\n")
                                        << qint64(3) << "it has 11 fields";
}

void ImportTest::badRowsAreNamedByTheirLines() {
    QFETCH(QByteArray, row);
    QFETCH(qint64, line);
    QFETCH(QString, problem);
    // An odd number of quotes leaves one open. It swallows the line end and closes at the first
    // quote of the row with serial number 4, so the two rows become one bad record.
    const bool lastRowIsBad = row.count('"') % 2 == 1; // it takes in the row after it
    writeCsv(mdbHeader + mdbRow(1, "12/22/26 10:00:00") + row + mdbRow(4, "12/22/26 10:03:00"));

    // Without the option to skip, a single bad row refuses the whole file; not even the two good
    // rows are stored, and the record file is not created.
    const Import::Result refused = import();
    QCOMPARE(refused.badRows, 1);
    QCOMPARE(refused.bad.size(), std::size_t(1));
    QCOMPARE(refused.bad[0].line, line);
    QVERIFY2(refused.bad[0].problem.contains(problem), qPrintable(refused.bad[0].problem));
    QCOMPARE(refused.imported, 0);
    QVERIFY(!QFile::exists(path));

    // The same CSV again, now skipping bad rows: the good ones around it go in, except where the
    // open quote has taken the next one with it.
    const Import::Result skipped = import({false, true});
    QCOMPARE(skipped.badRows, 1);
    QCOMPARE(skipped.imported, lastRowIsBad ? 1 : 2);
    QStringList serials;
    for (const Row& stored : recordfiles::rows(path))
        serials << stored[0].toString();
    QCOMPARE(serials, lastRowIsBad ? QStringList{"1"} : (QStringList{"1", "4"}));
}

void ImportTest::aQuoteOpenAtTheEndIsABadRow() {
    // No quote follows the open one, so the field runs to the end of the file. Here the missing
    // quote itself is the problem reported, not the number of fields.
    writeCsv(mdbHeader + mdbRow(1, "12/22/26 10:00:00") +
             "\"2\",\"12/22/26 10:01:00,1,2,3,4,5,6,7,8\n");
    const Import::Result result = import({false, true});
    QCOMPARE(result.badRows, 1);
    // The line on which the unclosed record starts, after the header and one good row.
    QCOMPARE(result.bad[0].line, 3);
    QCOMPARE(result.bad[0].problem, QStringLiteral("a quoted field is not closed"));
    QCOMPARE(result.imported, 1);
}

void ImportTest::localTimesAcrossClockChanges() {
    // Clocks went forward at 02:00 on 29 March 2026 and back at 03:00 on 25 October: in
    // the hour shown twice, the order of the rows tells which time each one was.
    writeCsv(mdbHeader + mdbRow(1, "03/29/26 01:59:30") + mdbRow(2, "03/29/26 03:00:00") +
             mdbRow(3, "10/25/26 02:30:00") + mdbRow(4, "10/25/26 02:50:00") +
             mdbRow(5, "10/25/26 02:10:00") + mdbRow(6, "10/25/26 02:40:00") +
             mdbRow(7, "10/25/26 03:10:00"));
    QCOMPARE(import().imported, 7);
    QStringList times;
    for (const Row& row : recordfiles::rows(path))
        times << row[1].toString();
    // Rows 3 and 4 get the first pass of the hour, +02:00. Row 5 then goes from 02:50 back to
    // 02:10, which can only mean that the clocks were put back, so it and row 6 get +01:00.
    QCOMPARE(times, (QStringList{"2026-03-29 01:59:30+01:00", "2026-03-29 03:00:00+02:00",
                                 "2026-10-25 02:30:00+02:00", "2026-10-25 02:50:00+02:00",
                                 "2026-10-25 02:10:00+01:00", "2026-10-25 02:40:00+01:00",
                                 "2026-10-25 03:10:00+01:00"}));
}

void ImportTest::renumberingFollowsTheExistingRecords() {
    recordfiles::create(path,
                        {stationRow(1, QStringLiteral("2026-12-22 10:00:00+01:00")),
                         stationRow(12, QStringLiteral("2026-12-22 10:01:00+01:00")),
                         Row{QStringLiteral("x99"), QStringLiteral("t"), 0, 0, 0, 0, 0, 0, 0, 0}});
    // These times are earlier than those already stored; the new records still go to the end, in
    // the order of the CSV.
    writeCsv(mdbHeader + mdbRow(1, "12/20/26 10:00:00") + mdbRow(2, "12/20/26 10:01:00"));
    const Import::Result renumbered = import({true, false});
    QCOMPARE(renumbered.imported, 2);
    // One more than the highest serial number, 12. The record x99 has no number and is passed over
    // in the search.
    QCOMPARE(renumbered.firstSerial, 13);
    // The same rows with their own numbers are accepted, although a record 1 exists already: an
    // import does not refuse repeated serial numbers.
    QCOMPARE(import().imported, 2);

    QStringList serials;
    for (const Row& row : recordfiles::rows(path))
        serials << row[0].toString();
    QCOMPARE(serials, (QStringList{"1", "12", "x99", "13", "14", "1", "2"}));

    // Without its serial numbers at all, with --renumber.
    writeCsv("TimeAndDate,Temp1,Temp2,Temp3,Temp4,Temp5,Temp6,Temp7,Temp8\n"
             "2026-12-23 10:00:00,1,2,3,4,5,6,7,8\n");
    // The highest number is now 14, from the first import of this test.
    QCOMPARE(import({true, false}).firstSerial, 15);
    // Without renumbering, the column Sr No is required, and its absence concerns the whole file,
    // so it is thrown and not reported row by row.
    QVERIFY_THROWS_EXCEPTION(InputFailure, import());
}

void ImportTest::filesThatAreNoRecords_data() {
    QTest::addColumn<QByteArray>("bytes"); // empty: no file
    QTest::addColumn<QString>("reason");
    QTest::newRow("no file") << QByteArray() << "cannot be read: No such file";
    // A single line end stands in for the empty file, because an empty array in this table means
    // that there is no file at all.
    QTest::newRow("an empty file") << QByteArray("\n") << "lacks Sr No, TimeAndDate";
    // A first row of data must not be taken for a header, or its record would be lost without a
    // word.
    QTest::newRow("no header") << mdbRow(1, "12/22/26 10:00:00")
                               << "its first line is not a header";
    QTest::newRow("a header short of fields")
        << QByteArray("\"Sr No\",\"TimeAndDate\",\"Temp1\",\"Temp2\"\n") << "lacks Temp3, Temp4";
}

// Unlike bad rows, which are listed in the result, these cases throw InputFailure. The message has
// to name the CSV file, and no record file may be made.
void ImportTest::filesThatAreNoRecords() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    if (!bytes.isEmpty())
        writeCsv(bytes);
    try {
        import();
        QFAIL("imported");
    } catch (const InputFailure& failure) {
        QVERIFY2(QString::fromUtf8(failure.what()).contains(csv), failure.what());
        QVERIFY2(QString::fromUtf8(failure.what()).contains(reason), failure.what());
    }
    QVERIFY(!QFile::exists(path));
}

void ImportTest::aWriteThatFailsTakesBackWhatWasAdded() {
    recordfiles::create(path, {stationRow(1, QStringLiteral("2026-12-22 10:00:00+01:00"))});
    // A write that fails part of the way, after more than a thousand records went in.
    const int failingRow = 1500;
    // RAISE(ABORT) undoes the failing statement but leaves the earlier inserts of the transaction
    // in place, so the import itself has to roll them back. Serial numbers in the CSV begin at 2,
    // so its 1500th row carries 1501.
    recordfiles::execute(path, {QStringLiteral("CREATE TRIGGER trouble BEFORE INSERT ON log "
                                               "WHEN NEW.\"Sr No\" = '%1' "
                                               "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END")
                                    .arg(failingRow + 1)});
    QByteArray rows = mdbHeader;
    // 1999 rows, with the failing one well inside, so that records have gone in before it and
    // others are still to come.
    for (int serial = 2; serial <= 2000; ++serial)
        rows += mdbRow(serial, "12/22/26 10:00:00");
    writeCsv(rows);
    try {
        import();
        QFAIL("the failing write went unnoticed");
    } catch (const StoreFailure& failure) {
        QVERIFY2(QString::fromUtf8(failure.what()).contains(QStringLiteral("disk trouble")),
                 failure.what());
        QVERIFY2(QString::fromUtf8(failure.what()).contains(QStringLiteral("Nothing was imported")),
                 failure.what());
    }
    // The record from before the import is still there and is the only one; the tally must have
    // gone back to 1 along with the rows.
    QCOMPARE(recordfiles::rows(path).size(), std::size_t(1));
    QCOMPARE(recordfiles::scalar(path, QStringLiteral("SELECT records FROM log_tally")).toInt(), 1);
}

// A running station numbers its records on from the count it loaded at its start: an
// import beside it, renumbered or not, could give numbers it is about to give too.
void ImportTest::refusedBesideARunningStation_data() {
    QTest::addColumn<bool>("renumber");
    QTest::newRow("keeping the serial numbers") << false;
    QTest::newRow("renumbered") << true;
}

void ImportTest::refusedBesideARunningStation() {
    QFETCH(bool, renumber);
    recordfiles::createMinutes(path, 3);
    // The numbers 4 and 5 follow the three stored records, so keeping them and renumbering both
    // end in 1 to 5.
    writeCsv(mdbHeader + mdbRow(4, "12/22/26 10:00:00") + mdbRow(5, "12/22/26 10:01:00"));
    {
        // The test takes the station's lock in its own process, which is why the message must give
        // the test's process number. The lock lasts to the end of the block.
        const auto station = StationLock::forStation(path);
        try {
            import({renumber, false});
            QFAIL("imported beside a running station");
        } catch (const StoreFailure& failure) {
            const QString message = QString::fromUtf8(failure.what());
            QVERIFY2(message.contains(QStringLiteral("a running station (process %1) has it open "
                                                     "as its log")
                                          .arg(::getpid())),
                     failure.what());
            QVERIFY2(message.contains(QStringLiteral("End the station, import, and start it "
                                                     "again")),
                     failure.what());
        }
        // Checked while the lock is still held: the refusal must have come before any record was
        // added.
        QCOMPARE(serialsIn(path), recordfiles::serials(1, 3));
    }
    // With the lock released, the same CSV and the same options go through.
    QCOMPARE(import({renumber, false}).imported, 2);
    QCOMPARE(serialsIn(path), recordfiles::serials(1, 5));
}

// Import refuses a value exactly when check reports it stored: one rule for both.
void ImportTest::refusesWhatCheckReports_data() {
    QTest::addColumn<int>("field"); // 0 for Sr No, 2 to 9 for Temp1 to Temp8
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QVariant>("stored"); // the value as another program might store it
    QTest::addColumn<bool>("refused");

    const double infinity = std::numeric_limits<double>::infinity();
    QTest::newRow("a temperature") << 2 << QByteArray("-273.15") << QVariant(-273.15) << false;
    QTest::newRow("a large temperature") << 5 << QByteArray("1e308") << QVariant(1e308) << false;
    QTest::newRow("not a number") << 3 << QByteArray("nan")
                                  << QVariant(std::numeric_limits<double>::quiet_NaN()) << true;
    QTest::newRow("infinity") << 9 << QByteArray("inf") << QVariant(infinity) << true;
    QTest::newRow("minus infinity") << 2 << QByteArray("-inf") << QVariant(-infinity) << true;
    QTest::newRow("a serial number")
        << 0 << QByteArray("12") << QVariant(QStringLiteral("12")) << false;
    // 2^63 - 1, the highest value of a signed 64-bit integer; the next row is one more and must be
    // refused.
    QTest::newRow("the highest serial number")
        << 0 << QByteArray("9223372036854775807") << QVariant(QStringLiteral("9223372036854775807"))
        << false;
    QTest::newRow("one beyond it") << 0 << QByteArray("9223372036854775808")
                                   << QVariant(QStringLiteral("9223372036854775808")) << true;
    QTest::newRow("far beyond it") << 0 << QByteArray("18446744073709551615")
                                   << QVariant(QStringLiteral("18446744073709551615")) << true;
    QTest::newRow("serial number 0")
        << 0 << QByteArray("0") << QVariant(QStringLiteral("0")) << true;
}

void ImportTest::refusesWhatCheckReports() {
    QFETCH(int, field);
    QFETCH(QByteArray, text);
    QFETCH(QVariant, stored);
    QFETCH(bool, refused);
    // The date is quoted and the numbers are not; the import takes both. Columns stand in the same
    // order as in Row, so one index serves for the CSV and for the stored record.
    QList<QByteArray> fields = {"1", "\"12/22/26 10:00:00\"", "1", "2", "3", "4", "5", "6", "7",
                                "8"};
    fields[field] = text;
    writeCsv(mdbHeader + fields.join(',') + '\n');
    const Import::Result result = import();
    // One row is imported, so a count above 0 means that precisely the value under test was
    // refused.
    QCOMPARE(result.badRows > 0, refused);

    const QString other = dir->filePath(QStringLiteral("other.mdb"));
    // The same value goes directly into a second record file, past the import, with the rest of
    // the record in the station's own form.
    Row row = stationRow(1, QStringLiteral("2026-12-22 10:00:00+01:00"), 1);
    row[field] = stored;
    recordfiles::create(other, {row});
    const QStringList findings = CheckReport::run(other).findings;
    // Together with the comparison above, this ties both sides to the same expected answer: a
    // value that one accepts and the other reports would fail one of the two.
    QCOMPARE(!findings.isEmpty(), refused);
}

void ImportTest::linesEndedEachWay_data() {
    QTest::addColumn<QByteArray>("end");
    QTest::newRow("LF, as mdb-export writes") << QByteArray("\n");
    QTest::newRow("CR LF, as export writes") << QByteArray("\r\n");
    QTest::newRow("CR alone, as old Macintosh programs wrote") << QByteArray("\r");
}

void ImportTest::linesEndedEachWay() {
    QFETCH(QByteArray, end);
    QByteArray bytes = mdbHeader + mdbRow(1, "12/22/26 10:00:00") +
                       "\"2\",\"12/22/26 10:01:00\",\"two\nlines\",2,3,4,5,6,7,8\n" +
                       mdbRow(3, "12/22/26 10:02:00") + mdbRow(4, "12/22/26 10:03:00", "x");
    // Replaces the line feed inside the quoted field as well, so the file uses one kind of line
    // end throughout and its lines can be counted alike in each case.
    bytes.replace("\n", end);
    writeCsv(bytes);
    const Import::Result result = import({false, true});
    QCOMPARE(result.rows, 4);
    QCOMPARE(result.badRows, 2);
    QCOMPARE(result.bad[0].line, 3);
    QCOMPARE(result.bad[1].line, 6);
    // Serial number, date and the lone x make three fields.
    QVERIFY2(result.bad[1].problem.contains(QStringLiteral("it has 3 fields")),
             qPrintable(result.bad[1].problem));
    QCOMPARE(serialsIn(path), (QStringList{"1", "3"}));
}

// Stopped while the rows are checked or while they go in: the file keeps what it held,
// and the same import run again adds each row once.
void ImportTest::anInterruptedImportLeavesNothing_data() {
    QTest::addColumn<int>("report"); // the report that asks to stop
    // The numbers rest on two passes over the rows, a check and then the writing, with three
    // reports in each for 3 * Progress::every rows: 1 to 3 belong to the check, 4 to 6 to the
    // writing.
    QTest::newRow("while the rows are checked") << 2;
    QTest::newRow("while they go in") << 5;
    QTest::newRow("at the last row") << 6;
}

void ImportTest::anInterruptedImportLeavesNothing() {
    QFETCH(int, report);
    recordfiles::createMinutes(path, 2);
    const int rows = 3 * int(Progress::every);
    QByteArray bytes = mdbHeader;
    // The serial numbers continue after the two stored records, so the finished file can be
    // compared with one unbroken run of numbers.
    for (int serial = 3; serial < 3 + rows; ++serial)
        bytes += mdbRow(serial, "12/22/26 10:00:00");
    writeCsv(bytes);

    StopAt stop(report);
    // Called directly because the helper import() takes no progress.
    const Import::Result stopped = Import::run(path, csv, {}, berlin(), &stop);
    QVERIFY(stopped.cancelled);
    // imported tells what stayed in the file, so it is 0 even if rows had gone in before the stop.
    QCOMPARE(stopped.imported, 0);
    QCOMPARE(serialsIn(path), recordfiles::serials(1, 2));
    // Rows and tally have to go back together, also when the stop comes at the last row.
    QCOMPARE(recordfiles::scalar(path, QStringLiteral("SELECT records FROM log_tally")).toInt(), 2);

    // The same CSV and no special option: nothing from the stopped run may block the second one or
    // appear twice.
    QCOMPARE(import().imported, rows);
    QCOMPARE(serialsIn(path), recordfiles::serials(1, 2 + rows));
}

QTEST_GUILESS_MAIN(ImportTest)
#include "import_test.moc"
