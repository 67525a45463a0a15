#include "RecordFiles.h"
#include "recordfile/Export.h"
#include "recordfile/RecordReader.h"
#include "recordfile/Workbook.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using recordfiles::Row;
using recordfiles::stationRow;

namespace {

// Records at the stored times given, each with readings of its own.
std::vector<Row> rowsAt(const QStringList& times) {
    std::vector<Row> rows;
    for (const QString& time : times)
        rows.push_back(stationRow(std::int64_t(rows.size()) + 1, time, 20.0 + double(rows.size())));
    return rows;
}

// Stored times from `first` (a wall time at +01:00) on, `count` of them `apart` seconds
// apart.
QStringList timesFrom(const QString& first, int count, int apart) {
    const QDateTime start = QDateTime::fromString(first + QStringLiteral("+01:00"), Qt::ISODate);
    QStringList times;
    for (int n = 0; n < count; ++n)
        times << start.addSecs(qint64(n) * apart).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                     QStringLiteral("+01:00");
    return times;
}

// A local wall time as a spreadsheet counts it: days since 1899-12-30.
double serialOf(const QString& wall) {
    const QDateTime time = QDateTime::fromString(wall, Qt::ISODate);
    return double(QDate(1899, 12, 30).daysTo(time.date())) +
           double(time.time().msecsSinceStartOfDay()) / 86400000.0;
}

// The workbook's charts as read_workbook.py reads them from its XML.
QJsonArray chartsOf(const QString& path) {
    QProcess reader;
    reader.start(QStringLiteral(CALVENOR_PYTHON3), {QStringLiteral(READ_WORKBOOK), path});
    if (!reader.waitForFinished(120000) || reader.exitCode() != 0) {
        qWarning().noquote() << reader.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(reader.readAllStandardOutput())
        .object()
        .value(QStringLiteral("charts"))
        .toArray();
}

bool near(const QJsonValue& value, double expected) {
    // Within a tenth of a second.
    return value.isDouble() && std::abs(value.toDouble() - expected) < 0.1 / 86400;
}

} // namespace

// The workbook's chart draws each channel as a line over the records' times: a scatter
// chart whose x axis is a value axis of times, labelled at round steps in a form that says
// what it needs to (the date once when all is one day, seconds only when they matter).
class WorkbookChartTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void theChannelsAreLinesOverTime_data();
    void theChannelsAreLinesOverTime();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
};

void WorkbookChartTest::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("brel.mdb"));
}

void WorkbookChartTest::theChannelsAreLinesOverTime_data() {
    QTest::addColumn<QStringList>("times"); // of the records, as stored
    QTest::addColumn<int>("chartRecords");  // the newest records the chart shows
    QTest::addColumn<QString>("rows");      // the chart's rows of the sheet
    QTest::addColumn<QString>("name");      // of the time axis
    QTest::addColumn<QString>("format");    // of its labels
    // Where the axis begins and ends and how far apart its labels are, as local wall times
    // and seconds; empty when the spreadsheet program is left to scale it.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("step");

    QTest::newRow("seconds of one minute")
        << timesFrom("2026-12-22T10:00:00", 21, 1) << 100 << "$2:$22"
        << "Time on 2026-12-22"
        << "hh:mm:ss"
        << "2026-12-22T10:00:00"
        << "2026-12-22T10:00:20" << 5;
    QTest::newRow("hours of one day, a record a second")
        << timesFrom("2026-12-22T09:12:07", 10000, 1) << 10000 << "$2:$10001"
        << "Time on 2026-12-22"
        << "hh:mm"
        << "2026-12-22T09:00:00"
        << "2026-12-22T12:00:00" << 1800;
    QTest::newRow("across midnight") << timesFrom("2026-12-22T23:10:00", 11, 600) << 100 << "$2:$12"
                                     << "Time And Date"
                                     << "yyyy-mm-dd hh:mm"
                                     << "2026-12-22T23:00:00"
                                     << "2026-12-23T01:00:00" << 900;
    QTest::newRow("days") << timesFrom("2026-12-20T17:03:00", 3000, 60) << 10000 << "$2:$3001"
                          << "Time And Date"
                          << "yyyy-mm-dd hh:mm"
                          << "2026-12-20T12:00:00"
                          << "2026-12-23T00:00:00" << 43200;
    QTest::newRow("weeks, from Mondays")
        << timesFrom("2026-12-01T10:00:00", 40, 86400) << 100 << "$2:$41"
        << "Time And Date"
        << "yyyy-mm-dd"
        << "2026-11-30T00:00:00"
        << "2027-01-11T00:00:00" << 7 * 86400;
    QTest::newRow("the newest of more") << timesFrom("2026-12-22T10:00:00", 10, 60) << 3 << "$9:$11"
                                        << "Time on 2026-12-22"
                                        << "hh:mm:ss"
                                        << "2026-12-22T10:07:00"
                                        << "2026-12-22T10:09:00" << 15;
    QTest::newRow("one record") << timesFrom("2026-12-22T10:00:00", 1, 60) << 100 << "$2:$2"
                                << "Time on 2026-12-22"
                                << "hh:mm:ss"
                                << "2026-12-22T10:00:00"
                                << "2026-12-22T10:00:01" << 1;
    // Among times a spreadsheet cannot read as such, it is left to its own scale.
    QTest::newRow("a time that is text")
        << (QStringList{"2026-12-22 10:00:00+01:00", "yesterday", "2026-12-22 10:02:00+01:00"})
        << 100 << "$2:$4"
        << "Time And Date"
        << "yyyy-mm-dd hh:mm"
        << ""
        << "" << 0;
}

void WorkbookChartTest::theChannelsAreLinesOverTime() {
    QFETCH(QStringList, times);
    QFETCH(int, chartRecords);
    QFETCH(QString, rows);
    QFETCH(QString, name);
    QFETCH(QString, format);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, step);
    recordfiles::create(path, rowsAt(times));
    const QString file = dir->filePath(QStringLiteral("log.xlsx"));
    RecordReader reader(path);
    WorkbookWriter::Layout layout;
    layout.chartRecords = chartRecords;
    exportWorkbook(reader, TimeRange{}, file, QStringLiteral("x"), nullptr, layout);

    const QJsonArray charts = chartsOf(file);
    QCOMPARE(charts.size(), 1);
    const QJsonObject chart = charts.at(0).toObject();
    QCOMPARE(chart.value(QStringLiteral("kinds")).toArray(),
             QJsonArray{QStringLiteral("scatterChart")});
    // Lines from record to record, no marks on them.
    QCOMPARE(chart.value(QStringLiteral("style")).toString(), QStringLiteral("lineMarker"));
    const QString firstRow = rows.section(u':', 0, 0);
    const QString lastRow = rows.section(u':', 1, 1);
    const QJsonArray series = chart.value(QStringLiteral("series")).toArray();
    QCOMPARE(series.size(), 8);
    for (int channel = 0; channel < 8; ++channel) {
        const QJsonObject one = series.at(channel).toObject();
        const QChar column = QChar(u'C' + channel);
        QCOMPARE(one.value(QStringLiteral("name")).toString(),
                 QStringLiteral("Temp%1").arg(channel + 1));
        QCOMPARE(one.value(QStringLiteral("x")).toString(),
                 QStringLiteral("Records!$B%1:$B%2").arg(firstRow, lastRow));
        QCOMPARE(one.value(QStringLiteral("y")).toString(),
                 QStringLiteral("Records!$%1%2:$%1%3").arg(column).arg(firstRow, lastRow));
        QCOMPARE(one.value(QStringLiteral("marker")).toString(), QStringLiteral("none"));
    }

    const QJsonArray axes = chart.value(QStringLiteral("axes")).toArray();
    QCOMPARE(axes.size(), 2);
    const QJsonObject time = axes.at(0).toObject();
    const QJsonObject temperature = axes.at(1).toObject();
    QCOMPARE(time.value(QStringLiteral("type")).toString(), QStringLiteral("valAx"));
    QCOMPARE(time.value(QStringLiteral("position")).toString(), QStringLiteral("b"));
    QCOMPARE(time.value(QStringLiteral("title")).toString(), name);
    QCOMPARE(time.value(QStringLiteral("format")).toString(), format);
    // Along the bottom, whatever the readings.
    QCOMPARE(time.value(QStringLiteral("crosses")).toString(), QStringLiteral("min"));
    if (from.isEmpty()) {
        QVERIFY(time.value(QStringLiteral("min")).isNull());
        QVERIFY(time.value(QStringLiteral("max")).isNull());
        QVERIFY(time.value(QStringLiteral("step")).isNull());
    } else {
        QVERIFY2(near(time.value(QStringLiteral("min")), serialOf(from)),
                 qPrintable(QString::number(time.value(QStringLiteral("min")).toDouble(), 'f', 8)));
        QVERIFY2(near(time.value(QStringLiteral("max")), serialOf(to)),
                 qPrintable(QString::number(time.value(QStringLiteral("max")).toDouble(), 'f', 8)));
        QVERIFY(near(time.value(QStringLiteral("step")), step / 86400.0));
    }
    QCOMPARE(temperature.value(QStringLiteral("type")).toString(), QStringLiteral("valAx"));
    QCOMPARE(temperature.value(QStringLiteral("position")).toString(), QStringLiteral("l"));
    QCOMPARE(temperature.value(QStringLiteral("title")).toString(), QStringLiteral("\u00b0C"));
}

QTEST_GUILESS_MAIN(WorkbookChartTest)
#include "workbook_chart_test.moc"
