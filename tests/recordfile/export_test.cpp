/*
 * Runs exportCsv and exportWorkbook over small record files and compares what lands on disk with
 * exact bytes, serial numbers or cells. Before a test, init makes a fresh temporary folder and
 * names a record file in it; the test fills that file, opens a RecordReader on it and exports into
 * the same folder. CSV results are read back as bytes and cut down to their first column, while
 * workbooks go through a Python script that answers in JSON. Folder listings taken before and
 * after show what a failed or cancelled export leaves behind. A progress object with a step of its
 * own lets a test append records or cancel in the middle of a run.
 */
#include "RecordFiles.h"
#include "recordfile/Export.h"
#include "store/LogStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using recordfiles::berlin;
using recordfiles::minute;
using recordfiles::rangeOf;
using recordfiles::Row;
using recordfiles::serials;
using recordfiles::stationRow;

namespace {

// Everything in a folder, hidden files and folders included.
QStringList entriesOf(const QString& folder) {
    // Hidden entries matter because an unfinished OutputFile works in a folder whose name starts
    // with a dot. Sorting by name lets two listings be compared as plain lists.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// A file that cannot be opened gives the same empty array as an empty file, so a comparison with
// expected bytes fails there instead of needing an error path.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The CSV lines after the header, without their CR LF.
QStringList csvLines(const QByteArray& csv) {
    // A CR LF inside a quoted field would also cut here, so this helper suits records whose fields
    // hold no line break.
    QStringList lines = QString::fromUtf8(csv).split(QStringLiteral("\r\n"));
    // The CR LF that ends the last line leaves an empty piece behind it: "h\r\n1,a\r\n" splits
    // into "h", "1,a" and "".
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.mid(1);
}

// Takes the text before the first comma of each line, which is the whole serial number as long as
// that field is not quoted and holds no comma itself.
QStringList serialsOf(const QStringList& lines) {
    QStringList serials;
    for (const QString& line : lines)
        serials << line.section(u',', 0, 0);
    return serials;
}

// The workbook as openpyxl reads it (read_workbook.py).
QJsonObject readWorkbook(const QString& path) {
    QProcess reader;
    // Both macros must be string literals when the test is compiled: the Python interpreter and
    // the script that it runs.
    reader.start(QStringLiteral(CALVENOR_PYTHON3), {QStringLiteral(READ_WORKBOOK), path});
    // The limit is 120000 ms, two minutes, in place of Qt's default of 30 seconds. waitForFinished
    // also returns false if the program never started, so a missing interpreter ends here too,
    // with an empty object as the result.
    if (!reader.waitForFinished(120000) || reader.exitCode() != 0) {
        qWarning().noquote() << reader.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
}

// QJsonArray::at gives an undefined value for an index out of bounds, and toArray turns that into
// an empty array. A workbook that could not be read, or one with too few rows, therefore makes a
// comparison fail rather than the test crash.
QJsonArray rowOf(const QJsonObject& workbook, int row) {
    return workbook.value(QStringLiteral("rows")).toArray().at(row).toArray();
}

// [value, type, number format] of a cell.
QJsonArray cellOf(const QJsonObject& workbook, int row, int column) {
    return rowOf(workbook, row).at(column).toArray();
}

// A progress that runs a step at its first report, as a station appending meanwhile.
class StepAtFirstReport : public Progress {
public:
    // What the step returns becomes the answer to that report: true lets the export go on, false
    // asks it to stop. Steps that capture a test's locals by reference need those locals to
    // outlive the export.
    explicit StepAtFirstReport(std::function<bool()> step)
        : step_(std::move(step)) {}
    void start(std::int64_t) override {}
    bool advance(std::int64_t) override {
        if (done_)
            return true;
        // Set before the step runs, so that a report made while the step is at work would not
        // start it a second time.
        done_ = true;
        return step_();
    }
    void finish() override {}

private:
    std::function<bool()> step_;
    bool done_ = false;
};

} // namespace

// Qt Test finds the private slots by name, runs init before each test and again before each row of
// its table, and takes the table of a test from the slot with the same name and _data at its end.
// Tests with a table therefore start each row with an empty folder.
class ExportTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void csvRanges_data();
    void csvRanges();
    void csvIsRfc4180WithIsoTimes();
    void csvRangesFollowInstantsAcrossClockChanges();
    void csvToAFileAppearsOnlyWhole();
    void recordFilesThatCannotBeRead_data();
    void recordFilesThatCannotBeRead();
    void workbookReadsBackWithItsTypes();
    void workbookNamesTheChannels();
    void workbookKeepsTheNewestThatFit_data();
    void workbookKeepsTheNewestThatFit();
    void emptyLogGivesHeaderAndAnEmptyChart();
    void recordsAppendedDuringAnExportAreNotInIt();
    void cancelledExportLeavesNoFile();
    void workbookThatCannotBeWrittenIsNamed();

private:
    // The record file that the tests read. init sets the name alone; each test makes the file, or
    // leaves it missing, as it needs.
    QString path;
    QString outputPath(const QString& name) const { return dir->filePath(name); }
    // Owns the folder with the record file and the exports. Giving it a new value deletes the
    // previous folder with its contents, which keeps the tests apart.
    std::unique_ptr<QTemporaryDir> dir;
};

void ExportTest::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The name ends in .mdb, yet the tests mostly put an SQLite database there; the listing with
    // brel.mdb-shm and brel.mdb-wal further down shows it.
    path = dir->filePath(QStringLiteral("brel.mdb"));
}

// Each row gives the two ends of a range as a user would type them and the serial numbers that
// must come out. An empty text leaves that end open.
void ExportTest::csvRanges_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("expected");

    // Records 1 to 5 at 10:00 to 10:04 (+01:00) on 22 December 2026.
    QTest::newRow("everything") << ""
                                << "" << serials(1, 5);
    QTest::newRow("from a record's minute") << "2026-12-22T10:01"
                                            << "" << serials(2, 5);
    QTest::newRow("to a record's minute, included") << ""
                                                    << "2026-12-22T10:03" << serials(1, 4);
    // Both ends are included: the same second as start and end still catches record 2, which lies
    // exactly on it.
    QTest::newRow("one second") << "2026-12-22T10:01:00"
                                << "2026-12-22T10:01:00" << serials(2, 2);
    // One second past record 2, so the first record in the range is number 3.
    QTest::newRow("from a second after a record") << "2026-12-22T10:01:01"
                                                  << "" << serials(3, 5);
    QTest::newRow("to a second before a record") << ""
                                                 << "2026-12-22T10:00:59" << serials(1, 1);
    // As an end, a bare date has to reach past its own midnight; if it stood for 00:00, none of
    // the records from 10:00 to 10:04 would be in the range.
    QTest::newRow("the whole day") << "2026-12-22"
                                   << "2026-12-22" << serials(1, 5);
    QTest::newRow("after the last") << "2026-12-23"
                                    << "" << QStringList();
    QTest::newRow("before the first") << ""
                                      << "2026-12-21" << QStringList();
    // An offset in the text decides the instant: 09:02Z is 10:02 at +01:00, the time of record 3,
    // and the end at 10:03+01:00 is that of record 4.
    QTest::newRow("with an offset") << "2026-12-22T09:02Z"
                                    << "2026-12-22T10:03+01:00" << serials(3, 4);
}

void ExportTest::csvRanges() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, expected);
    recordfiles::createMinutes(path, 5);
    RecordReader reader(path);
    OutputFile output = OutputFile::create(outputPath(QStringLiteral("out.csv")));
    const ExportResult result = exportCsv(reader, rangeOf(from, to), output);
    QCOMPARE(result.written, expected.size());
    // The file is read while output still exists, so exportCsv itself must have put it in place by
    // the time it returns.
    QCOMPARE(serialsOf(csvLines(readFile(outputPath(QStringLiteral("out.csv"))))), expected);
}

void ExportTest::csvIsRfc4180WithIsoTimes() {
    // stationRow raises the temperature by one from channel to channel, so 23.5 gives 23.5 to
    // 30.5. The second row brings together the difficult cases: a comma with quotes, a time that
    // is none, a null, text in a temperature, a very large number and a line break inside a field.
    recordfiles::create(
        path, {stationRow(1, minute(0), 23.5),
               // What other programs might have put in.
               Row{QStringLiteral("7, \"seven\""), QStringLiteral("yesterday"), -0.1, QVariant(),
                   QStringLiteral("n/a"), 1e21, 0, 0, 0, QStringLiteral("two\r\nlines")},
               Row{42, QStringLiteral("2026-12-22 10:05:00+01:00"), 1, 2, 3, 4, 5, 6, 7, 8}});
    RecordReader reader(path);
    const QString file = outputPath(QStringLiteral("out.csv"));
    {
        OutputFile output = OutputFile::create(file);
        QCOMPARE(exportCsv(reader, TimeRange{}, output).written, 3);
    }
    // Quotes inside a quoted field are doubled, the null becomes nothing between two commas, and
    // the CR LF inside the last field stays as it is. Stored times swap their space for a T, while
    // "yesterday" goes through unchanged.
    QCOMPARE(readFile(file),
             QByteArray("Sr No,TimeAndDate,Temp1,Temp2,Temp3,Temp4,Temp5,Temp6,Temp7,Temp8\r\n"
                        "1,2026-12-22T10:00:00+01:00,23.5,24.5,25.5,26.5,27.5,28.5,29.5,30.5\r\n"
                        "\"7, \"\"seven\"\"\",yesterday,-0.1,,n/a,1e+21,0,0,0,\"two\r\nlines\"\r\n"
                        "42,2026-12-22T10:05:00+01:00,1,2,3,4,5,6,7,8\r\n"));

    // A record without a stored time belongs to no range.
    OutputFile ranged = OutputFile::create(file);
    // The range starts long before the stored times and has no end, so the record dated
    // "yesterday" is missing for its lack of a time alone. The TimeRange{} above, without bounds,
    // did write it.
    QCOMPARE(exportCsv(reader, rangeOf(QStringLiteral("2000-01-01"), {}), ranged).written, 2);
    QCOMPARE(serialsOf(csvLines(readFile(file))), (QStringList{"1", "42"}));
}

void ExportTest::csvRangesFollowInstantsAcrossClockChanges() {
    // Clocks go back from 03:00 to 02:00 on 25 October 2026: local times repeat, instants
    // go on.
    recordfiles::create(path, {stationRow(1, QStringLiteral("2026-10-25 02:30:00+02:00")),
                               stationRow(2, QStringLiteral("2026-10-25 02:50:00+02:00")),
                               stationRow(3, QStringLiteral("2026-10-25 02:10:00+01:00")),
                               stationRow(4, QStringLiteral("2026-10-25 02:40:00+01:00"))});
    const QString file = outputPath(QStringLiteral("out.csv"));
    // Each call opens the record file anew and replaces the CSV of the call before, so the three
    // ranges do not influence each other.
    const auto exported = [&](const QString& from, const QString& to) {
        RecordReader reader(path);
        OutputFile output = OutputFile::create(file);
        exportCsv(reader, rangeOf(from, to), output);
        return serialsOf(csvLines(readFile(file)));
    };
    // In UTC the records stand at 00:30, 00:50, 01:10 and 01:40. The start 02:45 occurs twice that
    // night, and a start takes the earlier one, 00:45 UTC, which leaves out record 1 alone.
    QCOMPARE(exported(QStringLiteral("2026-10-25T02:45"), {}), (QStringList{"2", "3", "4"}));
    // An end takes the later of its two instants: 02:20 at +01:00 is 01:20 UTC, after record 3 at
    // 01:10 and before record 4 at 01:40. The earlier one, 00:20 UTC, would give no records.
    QCOMPARE(exported({}, QStringLiteral("2026-10-25T02:20")), (QStringList{"1", "2", "3"}));
    QCOMPARE(exported(QStringLiteral("2026-10-25T01:00Z"), QStringLiteral("2026-10-25T01:30Z")),
             QStringList{"3"});
}

void ExportTest::csvToAFileAppearsOnlyWhole() {
    recordfiles::createMinutes(path, 3);
    const QString file = outputPath(QStringLiteral("out.csv"));
    QFile::remove(file);
    // Opened before the first listing and kept to the end of the test, so that the -shm and -wal
    // files that SQLite may keep beside an open database do not come or go between the listings.
    RecordReader reader(path);
    const QStringList before = entriesOf(dir->path());
    {
        OutputFile output = OutputFile::create(file);
        output.write("partial");
        // Nothing may stand under the final name before commit, even though bytes have already
        // been written.
        QVERIFY(!QFile::exists(file));
        // Written in a folder of its own, that only its owner can enter.
        const QStringList during = entriesOf(dir->path());
        QCOMPARE(during.size(), before.size() + 1);
        const QStringList made =
            during.filter(QRegularExpression(QStringLiteral(R"(^\.calvenor-\w+$)")));
        QCOMPARE(made.size(), 1);
        const QFileInfo folder(dir->filePath(made[0]));
        QVERIFY(folder.isDir());
        // The mask picks three bits, reading by the group and reading or entering by others, and
        // none of them may be set.
        QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
                 QFile::Permissions());
        // Left without commit, as when a failure ends the export.
    }
    // The end of the block destroyed the OutputFile without a commit, which must take away its
    // private folder along with the partial bytes.
    QCOMPARE(entriesOf(dir->path()), before);
    {
        OutputFile output = OutputFile::create(file);
        output.write("whole");
        output.commit();
    }
    QCOMPARE(readFile(file), QByteArray("whole"));
    // The new name can simply be added at the end because out.csv sorts after the brel.mdb files.
    QCOMPARE(entriesOf(dir->path()), before + QStringList{QStringLiteral("out.csv")});

    const QString nowhere = dir->filePath(QStringLiteral("missing/out.csv"));
    try {
        // The failure must come from create itself, before any byte is written, and its message
        // must name the path asked for together with the system's reason.
        OutputFile::create(nowhere);
        QFAIL("a file in a missing folder was created");
    } catch (const WriteFailure& failure) {
        QVERIFY2(QString::fromUtf8(failure.what()).contains(nowhere), failure.what());
        QVERIFY2(QString::fromUtf8(failure.what()).contains(QStringLiteral("No such file")),
                 failure.what());
    }
}

// A row gives either bytes to write as they are, or statements that build an SQLite file, or
// neither, which leaves the record file missing.
void ExportTest::recordFilesThatCannotBeRead_data() {
    QTest::addColumn<QByteArray>("bytes");       // the file's bytes; empty: no file
    QTest::addColumn<QStringList>("statements"); // else an SQLite file made with these
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << QByteArray() << QStringList() << "does not exist";
    QByteArray access(4096, '\0');
    // The length 16 counts the NUL after the 15 characters of the text. Sixteen bytes replace
    // sixteen, so the array keeps its 4096 bytes and the signature stands at offset 4.
    access.replace(4, 16, QByteArray("Standard Jet DB\0", 16));
    // The message has to offer a command ready to run, with the name of the file at hand in it.
    QTest::newRow("an Access log")
        << access << QStringList() << "mdb-export brel.mdb log > old.csv";
    QTest::newRow("not a database")
        << QByteArray(4096, 'x') << QStringList() << "it is not an SQLite database";
    QTest::newRow("no table log") << QByteArray()
                                  << QStringList{QStringLiteral("CREATE TABLE other (a)")}
                                  << "has no table log";
    // The table has Sr No and Temp1, so the list of missing fields begins with TimeAndDate and
    // Temp2; the text compared covers just that beginning.
    QTest::newRow("log lacks fields")
        << QByteArray() << QStringList{QStringLiteral("CREATE TABLE log (\"Sr No\", Temp1)")}
        << "lacks the fields TimeAndDate, Temp2";
}

void ExportTest::recordFilesThatCannotBeRead() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, statements);
    QFETCH(QString, reason);
    if (!bytes.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    } else if (!statements.isEmpty()) {
        // A temporary connection that is closed again at the end of this statement. It is there to
        // create the file, so that execute finds a database to work on.
        sqlite::Connection(path, sqlite::Connection::Mode::ReadWriteCreate);
        recordfiles::execute(path, statements);
    }
    try {
        // Reader and export share one try block, so the test accepts a failure from the
        // constructor as well as one from exportCsv.
        RecordReader reader(path);
        OutputFile output = OutputFile::create(outputPath(QStringLiteral("out.csv")));
        exportCsv(reader, TimeRange{}, output);
        QFAIL("the file was read");
    } catch (const StoreFailure& failure) {
        const QString message = QString::fromUtf8(failure.what());
        QVERIFY2(message.contains(QDir::toNativeSeparators(path)), failure.what());
        QVERIFY2(message.contains(reason), failure.what());
    }
    // The export never finished, so no CSV may appear, whichever step failed.
    QVERIFY(!QFile::exists(outputPath(QStringLiteral("out.csv"))));
}

void ExportTest::workbookReadsBackWithItsTypes() {
    // Two records in the station's form and a third with a serial number of letters, a time that
    // is none, a blank and a text among its temperatures.
    recordfiles::create(path, {stationRow(1, minute(0), 23.5), stationRow(2, minute(1), -4.25),
                               Row{QStringLiteral("A7"), QStringLiteral("yesterday"), 1, 2,
                                   QVariant(), QStringLiteral("n/a"), 5, 6, 7, 8}});
    const QString file = outputPath(QStringLiteral("log.xlsx"));
    RecordReader reader(path);
    const ExportResult result = exportWorkbook(reader, TimeRange{}, file, QStringLiteral("x"));
    QCOMPARE(result.written, 3);
    QCOMPARE(result.leftOut, 0);
    // The exact listing shows that no temporary folder remains. The -shm and -wal files belong to
    // the database, which the reader still holds open.
    QCOMPARE(entriesOf(dir->path()),
             (QStringList{"brel.mdb", "brel.mdb-shm", "brel.mdb-wal", "log.xlsx"}));

    const QJsonObject book = readWorkbook(file);
    QCOMPARE(book.value(QStringLiteral("sheets")).toArray(),
             (QJsonArray{QStringLiteral("Records"), QStringLiteral("Chart")}));
    QCOMPARE(book.value(QStringLiteral("chartsheets")).toArray(),
             QJsonArray{QStringLiteral("Chart")});
    QCOMPARE(book.value(QStringLiteral("freeze")).toString(), QStringLiteral("A2"));
    const QJsonObject widths = book.value(QStringLiteral("widths")).toObject();
    QVERIFY(widths.value(QStringLiteral("B")).toDouble() >= 19); // a date and time fits
    QVERIFY(widths.value(QStringLiteral("A")).toDouble() >= 8);
    QCOMPARE(book.value(QStringLiteral("rows")).toArray().size(), 4);

    const QStringList headers{"Sr No", "Time And Date", "Temp1", "Temp2", "Temp3",
                              "Temp4", "Temp5",         "Temp6", "Temp7", "Temp8"};
    for (int column = 0; column < 10; ++column)
        QCOMPARE(cellOf(book, 0, column),
                 (QJsonArray{headers[column], QStringLiteral("s"), QStringLiteral("General")}));

    // A serial number of digits becomes a number cell with the format 0, while A7 further down
    // stays text.
    QCOMPARE(cellOf(book, 1, 0), (QJsonArray{1, QStringLiteral("n"), QStringLiteral("0")}));
    // A date cell carries no offset, so it shows the clock time of the record, 10:00, as it was
    // stored with +01:00.
    QCOMPARE(cellOf(book, 1, 1),
             (QJsonArray{QStringLiteral("2026-12-22 10:00:00"), QStringLiteral("d"),
                         QStringLiteral("yyyy-mm-dd hh:mm:ss")}));
    QCOMPARE(cellOf(book, 1, 2),
             (QJsonArray{23.5, QStringLiteral("n"), QStringLiteral("General")}));
    // The record starts at -4.25 and rises by one per channel, so Temp8 is -4.25 + 7 = 2.75. It
    // stands in column 9, after the serial number, the time and seven other channels.
    QCOMPARE(cellOf(book, 2, 9).at(0).toDouble(), 2.75);
    QCOMPARE(cellOf(book, 2, 1).at(0).toString(), QStringLiteral("2026-12-22 10:01:00"));

    // What the station never writes stays as it is: text as text, nothing as a blank.
    QCOMPARE(cellOf(book, 3, 0).at(0).toString(), QStringLiteral("A7"));
    QCOMPARE(cellOf(book, 3, 0).at(1).toString(), QStringLiteral("s"));
    QCOMPARE(cellOf(book, 3, 1).at(0).toString(), QStringLiteral("yesterday"));
    QVERIFY(cellOf(book, 3, 4).at(0).isNull());
    QCOMPARE(cellOf(book, 3, 5).at(0).toString(), QStringLiteral("n/a"));

    const QJsonArray series = book.value(QStringLiteral("series")).toArray();
    QCOMPARE(series.size(), 8);
    for (int channel = 0; channel < 8; ++channel) {
        const QJsonObject one = series.at(channel).toObject();
        // Columns A and B hold the serial number and the time, so channel 0 is in C and channel 7
        // in J.
        const QChar column = QChar(u'C' + channel);
        QCOMPARE(one.value(QStringLiteral("kind")).toString(), QStringLiteral("scatterChart"));
        QCOMPARE(one.value(QStringLiteral("name")).toString(),
                 QStringLiteral("Temp%1").arg(channel + 1));
        // Three records below the header fill rows 2 to 4, and the series share the time column as
        // their x values.
        QCOMPARE(one.value(QStringLiteral("x")).toString(), QStringLiteral("Records!$B$2:$B$4"));
        QCOMPARE(one.value(QStringLiteral("y")).toString(),
                 QStringLiteral("Records!$%1$2:$%1$4").arg(column));
    }
}

// The header and the chart call the channels by their names, the values' axis by the
// unit; a name that a spreadsheet would take for a reference is shown as text.
void ExportTest::workbookNamesTheChannels() {
    recordfiles::create(path, {stationRow(1, minute(0), 23.5), stationRow(2, minute(1), 24)});
    // Index 0 is Temp1. Temp2 gets no name, to show what appears in place of one.
    ChannelNames names;
    names.names[0] = QStringLiteral("Kettle");
    names.names[2] = QStringLiteral("=Records!A1");
    names.unit = QStringLiteral("°F");
    const QString file = outputPath(QStringLiteral("named.xlsx"));
    RecordReader reader(path);
    QCOMPARE(
        exportWorkbook(reader, TimeRange{}, file, QStringLiteral("x"), nullptr, {}, names).written,
        2);
    const QJsonObject book = readWorkbook(file);
    QCOMPARE(cellOf(book, 0, 1).at(0).toString(), QStringLiteral("Time And Date"));
    // A header is the field, then the name if there is one, then the unit in brackets.
    QCOMPARE(cellOf(book, 0, 2).at(0).toString(), QStringLiteral("Temp1 Kettle [°F]"));
    QCOMPARE(cellOf(book, 0, 3).at(0).toString(), QStringLiteral("Temp2 [°F]"));
    QCOMPARE(cellOf(book, 0, 4).at(0).toString(), QStringLiteral("Temp3 =Records!A1 [°F]"));
    QCOMPARE(cellOf(book, 0, 4).at(1).toString(), QStringLiteral("s"));
    const QJsonArray series = book.value(QStringLiteral("series")).toArray();
    // A series shows the bare name, or the field where there is no name. The name that begins with
    // an equals sign gets its field in front, so the text no longer starts like a formula.
    QCOMPARE(series.at(0).toObject().value(QStringLiteral("name")).toString(),
             QStringLiteral("Kettle"));
    QCOMPARE(series.at(1).toObject().value(QStringLiteral("name")).toString(),
             QStringLiteral("Temp2"));
    QCOMPARE(series.at(2).toObject().value(QStringLiteral("name")).toString(),
             QStringLiteral("Temp3 =Records!A1 [°F]"));
    // Collects the titles of the axes of the first chart, so the check does not depend on the
    // order in which the axes are listed.
    QStringList titles;
    for (const QJsonValue& axis : book.value(QStringLiteral("charts"))
                                      .toArray()
                                      .at(0)
                                      .toObject()
                                      .value(QStringLiteral("axes"))
                                      .toArray())
        titles << axis.toObject().value(QStringLiteral("title")).toString();
    QVERIFY2(titles.contains(QStringLiteral("°F")), qPrintable(titles.join(u'|')));
}

void ExportTest::workbookKeepsTheNewestThatFit_data() {
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<int>("leftOut");
    QTest::addColumn<QString>("chartRows"); // the chart's rows of the sheet, as B$m:$B$n

    // A sheet of 8 rows: 7 records below the header, or 6 below a first line and the
    // header. The chart shows the newest 3.
    QTest::newRow("fits below the header") << 7 << "" << serials(1, 7) << 0 << "$B$6:$B$8";
    // Eight records do not fit below the header, and the note about it takes a row as well, so six
    // remain: records 3 to 8, with two left out instead of one.
    QTest::newRow("one too many") << 8 << "" << serials(3, 8) << 2 << "$B$6:$B$8";
    QTest::newRow("many too many") << 40 << "" << serials(35, 40) << 34 << "$B$6:$B$8";
    // Record 34 is the one at 10:33, so the range holds the seven records 34 to 40 and fits. The
    // 33 before it are outside the range and do not count as left out.
    QTest::newRow("a range that fits")
        << 40 << "2026-12-22T10:33" << serials(34, 40) << 0 << "$B$6:$B$8";
    // From 10:30 on there are ten records, 31 to 40. Six fit below the note and the header, which
    // leaves out four.
    QTest::newRow("a range too large")
        << 40 << "2026-12-22T10:30" << serials(35, 40) << 4 << "$B$6:$B$8";
}

void ExportTest::workbookKeepsTheNewestThatFit() {
    QFETCH(int, records);
    QFETCH(QString, from);
    QFETCH(QStringList, written);
    QFETCH(int, leftOut);
    QFETCH(QString, chartRows);
    recordfiles::createMinutes(path, records);
    const QString file = outputPath(QStringLiteral("log.xlsx"));
    RecordReader reader(path);
    // Layout{8, 3} shrinks the sheet to 8 rows and the chart to 3 points, so that a few dozen
    // records are enough to overflow it.
    const ExportResult result = exportWorkbook(reader, rangeOf(from, {}), file,
                                               QStringLiteral("calvenor-log export -o records.csv"),
                                               nullptr, WorkbookWriter::Layout{8, 3});
    QCOMPARE(result.written, written.size());
    QCOMPARE(result.leftOut, leftOut);

    const QJsonObject book = readWorkbook(file);
    const QJsonArray rows = book.value(QStringLiteral("rows")).toArray();
    // Counted from 0: the note, if there is one, stands in row 0 and pushes the header to row 1.
    const int headerRow = leftOut > 0 ? 1 : 0;
    QCOMPARE(rows.size(), headerRow + 1 + written.size());
    // The frozen part ends above the first record: A2 without a note, A3 with one, since cell
    // names count from 1.
    QCOMPARE(book.value(QStringLiteral("freeze")).toString(),
             QStringLiteral("A%1").arg(headerRow + 2));
    QCOMPARE(cellOf(book, headerRow, 0).at(0).toString(), QStringLiteral("Sr No"));
    QStringList shown;
    for (int row = headerRow + 1; row < rows.size(); ++row)
        shown << QString::number(cellOf(book, row, 0).at(0).toInt());
    QCOMPARE(shown, written);
    if (leftOut > 0) {
        const QString note = cellOf(book, 0, 0).at(0).toString();
        QVERIFY2(note.contains(QStringLiteral("The %1 oldest records are left out").arg(leftOut)),
                 qPrintable(note));
        QVERIFY2(note.contains(QStringLiteral("calvenor-log export -o records.csv")),
                 qPrintable(note));
    }
    const QJsonObject first = book.value(QStringLiteral("series")).toArray().at(0).toObject();
    QCOMPARE(first.value(QStringLiteral("x")).toString(), QStringLiteral("Records!") + chartRows);
}

void ExportTest::emptyLogGivesHeaderAndAnEmptyChart() {
    recordfiles::create(path, {});
    const QString file = outputPath(QStringLiteral("log.xlsx"));
    RecordReader reader(path);
    QCOMPARE(exportWorkbook(reader, TimeRange{}, file, {}).written, 0);
    const QJsonObject book = readWorkbook(file);
    QCOMPARE(book.value(QStringLiteral("rows")).toArray().size(), 1);
    const QJsonArray series = book.value(QStringLiteral("series")).toArray();
    QCOMPARE(series.size(), 8);
    // With no records the range still names one blank cell. Ending it at the last written row
    // would give $C$2:$C$1, which takes in the header.
    QCOMPARE(series.at(0).toObject().value(QStringLiteral("y")).toString(),
             QStringLiteral("Records!$C$2:$C$2"));
}

// The station goes on appending while an export reads: what the export writes is the
// file as it stood when it began, its count and its rows alike.
void ExportTest::recordsAppendedDuringAnExportAreNotInIt() {
    // Several times the interval of reports, so that the first report comes with much of the
    // export still ahead.
    const int stored = 3 * int(Progress::every);
    recordfiles::createMinutes(path, stored);
    auto station = LogStore::open(path);
    auto appending = station->openRecordset();
    StepAtFirstReport appendMeanwhile([&] {
        for (int n = 0; n < 50; ++n) {
            LogRecord record;
            record.srNo = QString::number(stored + 1 + n);
            // The current time lies after 2000, so the new records would match the range of the
            // first export; being late is what keeps them out.
            record.timeAndDate = QDateTime::currentDateTime();
            appending->append(record);
        }
        return true;
    });

    const QString file = outputPath(QStringLiteral("log.xlsx"));
    RecordReader reader(path);
    // The note and the header take 2 of the stored - 998 rows, which leaves room for stored - 1000
    // records and leaves out exactly 1000.
    const WorkbookWriter::Layout layout{stored - 998, 10};
    // A range too large for the sheet is counted first: the records appended meanwhile
    // must not join the rows written after the count.
    const ExportResult result = exportWorkbook(reader, rangeOf(QStringLiteral("2000-01-01"), {}),
                                               file, QStringLiteral("x"), &appendMeanwhile, layout);
    // The 50 records really were stored during the export; without this check a step that never
    // ran would pass unnoticed.
    QCOMPARE(station->count(), stored + 50);
    QCOMPARE(result.leftOut, 1000);
    QCOMPARE(result.written, stored - 1000);
    const QJsonArray rows = readWorkbook(file).value(QStringLiteral("rows")).toArray();
    QCOMPARE(rows.size(), 2 + stored - 1000);
    // The last row is the newest record from before the export, not one of the 50 that followed
    // it.
    QCOMPARE(rows.last().toArray().at(0).toArray().at(0).toInt(), stored);

    StepAtFirstReport appendAgain([&] {
        LogRecord record;
        record.srNo = QStringLiteral("late");
        record.timeAndDate = QDateTime::currentDateTime();
        appending->append(record);
        return true;
    });
    const QString csv = outputPath(QStringLiteral("log.csv"));
    OutputFile output = OutputFile::create(csv);
    // The same reader starts a new export and now sees the 50 earlier additions, but not the
    // record that is appended while this one runs.
    QCOMPARE(exportCsv(reader, TimeRange{}, output, &appendAgain).written, stored + 50);
    QCOMPARE(station->count(), stored + 51);
}

void ExportTest::cancelledExportLeavesNoFile() {
    recordfiles::createMinutes(path, 2 * int(Progress::every));
    RecordReader reader(path);
    StepAtFirstReport cancel([] { return false; });
    const QString file = outputPath(QStringLiteral("log.xlsx"));
    const QStringList before = entriesOf(dir->path());
    // Cancelling is no failure: it comes back as a flag in the result, without an exception.
    QVERIFY(exportWorkbook(reader, TimeRange{}, file, {}, &cancel).cancelled);
    QCOMPARE(entriesOf(dir->path()), before);

    StepAtFirstReport cancelCsv([] { return false; });
    const QString csv = outputPath(QStringLiteral("log.csv"));
    {
        // The block ends the OutputFile before the folder is listed, because its private folder
        // goes away when it is destroyed.
        OutputFile output = OutputFile::create(csv);
        QVERIFY(exportCsv(reader, TimeRange{}, output, &cancelCsv).cancelled);
    }
    QCOMPARE(entriesOf(dir->path()), before);
}

void ExportTest::workbookThatCannotBeWrittenIsNamed() {
    recordfiles::createMinutes(path, 3);
    RecordReader reader(path);
    const QString file = dir->filePath(QStringLiteral("missing/log.xlsx"));
    try {
        exportWorkbook(reader, TimeRange{}, file, {});
        QFAIL("a workbook in a missing folder was written");
    } catch (const WriteFailure& failure) {
        // The message must name the path the caller gave, even if the writing goes on under some
        // other name at first.
        QVERIFY2(QString::fromUtf8(failure.what()).contains(file), failure.what());
        QVERIFY2(QString::fromUtf8(failure.what()).contains(QStringLiteral("No such file")),
                 failure.what());
    }
}

// Supplies a main without a GUI application. The class is declared in a source file, so the moc
// output has to be included below it.
QTEST_GUILESS_MAIN(ExportTest)
#include "export_test.moc"
