#include "graph/ChannelColours.h"
#include "graph/CsvExport.h"
#include "graph/CurveLayer.h"
#include "graph/GraphController.h"
#include "graph/GraphWindow.h"
#include "graph/StateStrip.h"
#include "graph/TrendViewport.h"
#include "model/FailurePolicy.h"
#include "model/StationModel.h"
#include "recordfile/Import.h"
#include "settings/SettingsFile.h"
#include "settings/StateFile.h"
#include "store/LogStore.h"
#include "store/RecordText.h"
#include "trend/TransitionLog.h"
#include "trend/TrendSummary.h"

#include <QApplication>
#include <QAreaSeries>
#include <QCheckBox>
#include <QFile>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>
#include <cmath>

namespace {

// Reports as the operator would see them, kept for the test to read.
class ReportsSeen : public Reports {
public:
    void report(Source source, const QString& message) override {
        if (policy.report(source))
            shown << message;
    }
    void reportStreak(Source source, const QString& message) override {
        if (policy.reportStreak(source))
            shown << message;
    }
    void recovered(Source source, const QString& news) override {
        if (policy.recovered(source) && !news.isEmpty())
            shown << news;
    }
    void notice(Source, const QString& message) override { shown << message; }
    bool failing(Source source) const override { return policy.failing(source); }

    FailurePolicy policy;
    QStringList shown;
};

const QDateTime start =
    QDateTime::fromString(QStringLiteral("2026-12-22T08:00:00+01:00"), Qt::ISODate);

// Channel k reads 10 + 10k, with a slow wave, so each curve has a height of its own.
std::array<double, 8> readingsOf(int serial) {
    std::array<double, 8> temps{};
    for (int k = 0; k < 8; ++k)
        temps[size_t(k)] = 10 + 10 * k + 2 * std::sin(serial * 0.05);
    return temps;
}

QByteArray isoTimeOf(int serial) {
    return csv::isoTime(storedDateTime(start.addSecs(serial - 1))).toUtf8();
}

int pixelsOf(const QImage& image, const QColor& colour, const QRect& area) {
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb())
                ++count;
    return count;
}

} // namespace

class GraphWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void viewportFollowsZoomsAndPans_data();
    void viewportFollowsZoomsAndPans();
    void drawsEachChannelInItsColourAndFollowsNewRecords();
    void legendHidesAndShowsAChannel();
    void clickingACurveChoosesItWithBandSetPointAndStrip();
    void gapsAndAClockSetBackAreNeverBridged();
    void wheelAndDragLeaveLiveAndLiveReturns();
    void rangeButtonsShowTheirSpan_data();
    void rangeButtonsShowTheirSpan();
    void hoverShowsTheNearestRecord();
    void savesThePictureAndExportsTheRecordsShown();
    void csvFieldsAndTimes_data();
    void csvFieldsAndTimes();
    void checkBoxOpensAndClosesTheWindowWhichRemembersItsPlace();
    void channelsAreShownByTheirNamesAndUnit();

private:
    void log(int count, qint64 firstOffset = -1);
    GraphWindow& openWindow();

    std::unique_ptr<QTemporaryDir> dir_;
    std::shared_ptr<LogStore> store_;
    std::shared_ptr<LogRecordset> records_;
    std::unique_ptr<StationModel> model_;
    std::unique_ptr<TrendSummary> summary_;
    std::unique_ptr<TransitionLog> transitions_;
    ReportsSeen reports_;
    std::unique_ptr<GraphWindow> window_;
    int logged_ = 0;
    qint64 offset_ = 0;
    QDateTime base_ = start;
};

void GraphWindowTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    store_ = LogStore::open(dir_->filePath(QStringLiteral("brel.mdb")));
    // Appends without the fsync of each record, so the tests log thousands quickly.
    store_->connection().execute("PRAGMA synchronous = OFF");
    records_ = store_->openRecordset();
    model_ = std::make_unique<StationModel>();
    summary_ = std::make_unique<TrendSummary>(*store_);
    transitions_ = std::make_unique<TransitionLog>(*store_, *model_);
    logged_ = 0;
    offset_ = 0;
    base_ = start;
    reports_.shown.clear();
}

void GraphWindowTest::cleanup() {
    window_.reset();
    transitions_.reset();
    summary_.reset();
    records_.reset();
    store_.reset();
}

void GraphWindowTest::log(int count, qint64 firstOffset) {
    if (firstOffset >= 0)
        offset_ = firstOffset;
    for (int i = 0; i < count; ++i) {
        ++logged_;
        LogRecord record;
        record.srNo = QString::number(logged_);
        record.timeAndDate = base_.addSecs(offset_++);
        record.temps = readingsOf(logged_);
        records_->append(record);
        LoggedRecord stored{logged_, record.timeAndDate, record.temps};
        model_->logRecord(stored, logged_);
    }
}

GraphWindow& GraphWindowTest::openWindow() {
    window_ = std::make_unique<GraphWindow>(*summary_, *model_, reports_);
    window_->resize(900, 520);
    window_->show();
    window_->redraw();
    return *window_;
}

void GraphWindowTest::viewportFollowsZoomsAndPans_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<double>("t0");
    QTest::addColumn<double>("t1");
    QTest::addColumn<bool>("live");
    // The records run from 1000 to 5000; a live range ends 2 % of its span after the last.
    QTest::newRow("live by default") << "" << 5012.0 - 600 << 5012.0 << true;
    QTest::newRow("the last hour") << "last 3600" << 5072.0 - 3600 << 5072.0 << true;
    QTest::newRow("all") << "all" << 1000.0 << 1000.0 + 4000 * 1.02 << true;
    // 4700 lies 48 % into the live range: so it does in the zoomed one.
    QTest::newRow("zoom in around a moment") << "zoom 0.5 4700" << 4556.0 << 4856.0 << false;
    QTest::newRow("pan back") << "pan -1000" << 3412.0 << 4012.0 << false;
    QTest::newRow("pan, then follow again") << "pan -1000,follow" << 4412.0 << 5012.0 << true;
    QTest::newRow("never shorter than ten seconds")
        << "zoom 0.0001 5000" << 4990.2 << 5000.2 << false;
}

void GraphWindowTest::viewportFollowsZoomsAndPans() {
    QFETCH(QString, steps);
    QFETCH(double, t0);
    QFETCH(double, t1);
    QFETCH(bool, live);
    TrendViewport viewport;
    viewport.setExtent(std::make_pair(1000.0, 5000.0), 9999);
    for (const QString& step : steps.split(u',', Qt::SkipEmptyParts)) {
        const QStringList words = step.split(u' ');
        if (words[0] == QLatin1String("last"))
            viewport.showLast(words[1].toDouble());
        else if (words[0] == QLatin1String("all"))
            viewport.showAll();
        else if (words[0] == QLatin1String("zoom"))
            viewport.zoom(words[1].toDouble(), words[2].toDouble());
        else if (words[0] == QLatin1String("pan"))
            viewport.pan(words[1].toDouble());
        else if (words[0] == QLatin1String("follow"))
            viewport.followLive();
    }
    // A new record moves only a live range.
    const double before0 = viewport.t0();
    viewport.setExtent(std::make_pair(1000.0, 5000.0), 9999);
    QCOMPARE(viewport.t0(), before0);
    QVERIFY2(std::abs(viewport.t0() - t0) < 1e-6,
             qPrintable(QString::number(viewport.t0(), 'f', 3)));
    QVERIFY2(std::abs(viewport.t1() - t1) < 1e-6,
             qPrintable(QString::number(viewport.t1(), 'f', 3)));
    QCOMPARE(viewport.live(), live);
    viewport.setExtent(std::make_pair(1000.0, 6000.0), 9999);
    QCOMPARE(viewport.t1() > t1 + 500, live);
}

void GraphWindowTest::drawsEachChannelInItsColourAndFollowsNewRecords() {
    log(200);
    GraphWindow& window = openWindow();
    QCOMPARE(window.windowTitle(), QStringLiteral("Calvenor Graph"));
    QImage image = window.grab().toImage();
    const QRect plot = window.plotArea();
    for (int k = 0; k < 8; ++k)
        QVERIFY2(pixelsOf(image, channelColours()[size_t(k)], plot) > 20,
                 qPrintable(QStringLiteral("Sensor%1").arg(k + 1)));
    // A new record moves the live range to it within a redraw interval.
    const double t1 = window.viewport().t1();
    log(30);
    QTRY_VERIFY_WITH_TIMEOUT(window.viewport().t1() >= t1 + 29, 2000);
    QVERIFY(window.viewport().live());
    QVERIFY(reports_.shown.isEmpty());
}

void GraphWindowTest::legendHidesAndShowsAChannel() {
    log(200);
    GraphWindow& window = openWindow();
    const QColor third = channelColours()[2];
    QLegendMarker* marker = window.chart()->legend()->markers()[2 + 2];
    QCOMPARE(marker->label(), QStringLiteral("Sensor3"));
    emit marker->clicked();
    QVERIFY(!window.channelShown(2));
    QCOMPARE(pixelsOf(window.grab().toImage(), third, window.plotArea()), 0);
    QVERIFY(pixelsOf(window.grab().toImage(), channelColours()[3], window.plotArea()) > 20);
    emit marker->clicked();
    QVERIFY(window.channelShown(2));
    QCOMPARE(window.chosenChannel(), 2);
    QVERIFY(pixelsOf(window.grab().toImage(), third, window.plotArea()) > 20);
}

void GraphWindowTest::clickingACurveChoosesItWithBandSetPointAndStrip() {
    model_->setLow(4, 45);
    model_->setHigh(4, 49);
    model_->setSetPoint(4, 47);
    // The station stamps changes with the clock: so are these records, up to now.
    base_ = QDateTime::currentDateTime().addSecs(-100);
    log(100);
    model_->setHeater(4, Heater::On);
    model_->setLamp(4, Lamp::OutOfBand);
    log(100);
    GraphWindow& window = openWindow();
    const QImage image = window.grab().toImage();
    const QRect plot = window.plotArea();
    // A pixel of Sensor5's curve, clicked.
    QPoint onCurve;
    for (int x = plot.center().x(); x < plot.right() && onCurve.isNull(); ++x)
        for (int y = plot.top(); y <= plot.bottom(); ++y)
            if (image.pixelColor(x, y).rgb() == channelColours()[4].rgb()) {
                onCurve = QPoint(x, y);
                break;
            }
    QVERIFY(!onCurve.isNull());
    QWidget* viewport = window.chartView()->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, viewport->mapFrom(&window, onCurve));
    QCOMPARE(window.chosenChannel(), 4);
    const auto area = qobject_cast<QAreaSeries*>(window.chart()->series()[0]);
    QVERIFY(area && area->isVisible());
    QCOMPARE(area->upperSeries()->at(0).y(), 49.0);
    QCOMPARE(area->lowerSeries()->at(0).y(), 45.0);
    // The strip shows the heater on and the lamp red for the second half.
    const QImage strip = window.strip()->grab().toImage();
    QVERIFY(pixelsOf(strip, QColor(230, 80, 20), strip.rect()) > 50);
    QVERIFY(pixelsOf(strip, QColor(255, 0, 0), strip.rect()) > 50);
}

void GraphWindowTest::gapsAndAClockSetBackAreNeverBridged() {
    log(300, 0);
    log(300, 300 + 3 * 3600); // three hours off
    GraphWindow& window = openWindow();
    window.showAll();
    const QImage image = window.grab().toImage();
    const QRect plot = window.plotArea();
    const CurveLayer& curves = *window.curves();
    const int offX =
        int(std::ceil(curves.xOf(double(start.addSecs(300 + 60).toSecsSinceEpoch())))) +
        plot.left() - int(window.chart()->plotArea().left());
    const int backX =
        int(std::floor(curves.xOf(double(start.addSecs(300 + 3 * 3600 - 60).toSecsSinceEpoch())))) +
        plot.left() - int(window.chart()->plotArea().left());
    QVERIFY(backX - offX > 50);
    const QRect gap(offX, plot.top(), backX - offX, plot.height());
    for (int k = 0; k < 8; ++k)
        QCOMPARE(pixelsOf(image, channelColours()[size_t(k)], gap), 0);
    // Both runs are drawn.
    QVERIFY(pixelsOf(image, channelColours()[0],
                     QRect(plot.left(), plot.top(), offX - plot.left(), plot.height())) > 0);
    QVERIFY(pixelsOf(image, channelColours()[0],
                     QRect(backX, plot.top(), plot.right() - backX, plot.height())) > 0);
}

void GraphWindowTest::wheelAndDragLeaveLiveAndLiveReturns() {
    log(600);
    GraphWindow& window = openWindow();
    const double span = window.viewport().span();
    QWidget* viewport = window.chartView()->viewport();
    const QPoint middle = viewport->mapFrom(&window, window.plotArea().center());
    QWheelEvent wheel(middle, viewport->mapToGlobal(middle), {}, {0, 240}, Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    QVERIFY(!window.viewport().live());
    QVERIFY(std::abs(window.viewport().span() - span * 0.64) < 1e-6);
    const double t0 = window.viewport().t0();
    QTest::mousePress(viewport, Qt::LeftButton, {}, middle);
    QTest::mouseMove(viewport, middle + QPoint(100, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, middle + QPoint(100, 0));
    QVERIFY(window.viewport().t0() < t0);
    auto* live = window.findChild<QPushButton*>(QStringLiteral("live"));
    QVERIFY(!live->isChecked());
    live->click();
    QVERIFY(window.viewport().live());
    QVERIFY(live->isChecked());
}

void GraphWindowTest::rangeButtonsShowTheirSpan_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<double>("span");
    QTest::newRow("10 min") << "10 min" << 600.0;
    QTest::newRow("1 h") << "1 h" << 3600.0;
    QTest::newRow("8 h") << "8 h" << 8 * 3600.0;
    QTest::newRow("24 h") << "24 h" << 86400.0;
    QTest::newRow("7 days") << "7 days" << 7 * 86400.0;
    QTest::newRow("All") << "All" << 499 * 1.02;
}

void GraphWindowTest::rangeButtonsShowTheirSpan() {
    QFETCH(QString, button);
    QFETCH(double, span);
    log(500);
    GraphWindow& window = openWindow();
    window.findChild<QPushButton*>(QStringLiteral("range ") + button)->click();
    QVERIFY(std::abs(window.viewport().span() - span) < 1e-6);
    QVERIFY(window.viewport().live());
    QVERIFY(window.viewport().t1() > double(start.addSecs(499).toSecsSinceEpoch()));
}

void GraphWindowTest::hoverShowsTheNearestRecord() {
    log(300);
    GraphWindow& window = openWindow();
    window.hoverAt(double(start.addSecs(250).toSecsSinceEpoch()) + 0.3);
    const QString text = window.hoverText();
    QVERIFY2(text.startsWith(
                 start.addSecs(250).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
             qPrintable(text));
    for (int k = 0; k < 8; ++k)
        QVERIFY(text.contains(QStringLiteral("Sensor%1 %2")
                                  .arg(k + 1)
                                  .arg(QString::number(readingsOf(251)[size_t(k)], 'g', 6))));
}

void GraphWindowTest::savesThePictureAndExportsTheRecordsShown() {
    log(3000);
    GraphWindow& window = openWindow(); // the last ten minutes: records 2412 to 3000
    const QString png = dir_->filePath(QStringLiteral("chart.png"));
    QVERIFY(window.savePng(png));
    const QImage saved(png);
    QCOMPARE(saved.size(), window.image().size());

    QSignalSpy exported(&window, &GraphWindow::exported);
    const QString csvPath = dir_->filePath(QStringLiteral("records.csv"));
    window.exportCsv(csvPath);
    QVERIFY(exported.wait(30000));
    QVERIFY(exported[0][1].toBool());
    QFile file(csvPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.front(), QByteArray("Sr No,TimeAndDate,Temp1,Temp2,Temp3,Temp4,Temp5,Temp6,"
                                       "Temp7,Temp8\r"));
    const double t0 = window.viewport().t0();
    const int first = int(std::ceil(t0 - double(start.toSecsSinceEpoch()))) + 1;
    QCOMPARE(lines.size() - 2, 3000 - first + 1); // the header, and nothing after the last CR LF
    const QList<QByteArray> fields = lines[1].chopped(1).split(',');
    QCOMPARE(fields[0], QByteArray::number(first));
    QCOMPARE(fields[1], isoTimeOf(first));
    QCOMPARE(fields[2].toDouble(), readingsOf(first)[0]);
    QCOMPARE(exported[0][0].toString(),
             QStringLiteral("Exported %1 records to %2").arg(3000 - first + 1).arg(csvPath));
}

void GraphWindowTest::csvFieldsAndTimes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "23.5"
                           << "23.5";
    QTest::newRow("a comma") << "1,5"
                             << "\"1,5\"";
    QTest::newRow("a quote") << "a\"b"
                             << "\"a\"\"b\"";
    QTest::newRow("a line break") << "a\nb"
                                  << "\"a\nb\"";
    QTest::newRow("a stored time") << "2026-12-22 10:33:01+01:00"
                                   << "2026-12-22T10:33:01+01:00";
    QTest::newRow("another time") << "22/12/2026 10:33"
                                  << "22/12/2026 10:33";
}

void GraphWindowTest::csvFieldsAndTimes() {
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(csv::field(csv::isoTime(text)), field);
}

void GraphWindowTest::checkBoxOpensAndClosesTheWindowWhichRemembersItsPlace() {
    log(50);
    window_.reset();
    QCheckBox box(QStringLiteral("Show Graph Window"));
    const QString ini = dir_->filePath(QStringLiteral("calvenor.ini"));
    const QString kept = dir_->filePath(QStringLiteral("calvenor.state"));
    SettingsFile settings(ini);
    StateFile state(kept);
    GraphController controller(*model_, box, settings, state, reports_);
    controller.follow(summary_.get());

    box.setChecked(true);
    QVERIFY(controller.window());
    QVERIFY(controller.window()->isVisible());
    QCOMPARE(controller.window()->windowTitle(), QStringLiteral("Calvenor Graph"));
    QCOMPARE(controller.window()->size(), QSize(900, 520));
    controller.window()->resize(1000, 600);
    controller.window()->move(40, 30);

    box.setChecked(false);
    QVERIFY(!controller.window());
    QCOMPARE(StateFile(kept).value(QStringLiteral("graph"), QStringLiteral("width")).toInt(), 1000);
    QVERIFY(!QFile::exists(ini));

    box.setChecked(true);
    QCOMPARE(controller.window()->size(), QSize(1000, 600));
    QCOMPARE(controller.window()->pos(), QPoint(40, 30));
    controller.window()->close();
    QVERIFY(!box.isChecked());
    QTRY_VERIFY(!controller.window());

    // Logging goes on with the window closed: the summary follows.
    log(40);
    QCOMPARE(controller.summary()->feed().lastRowid(), 90);

    // Delete all opens the store again: the window stays, and follows the new one.
    box.setChecked(true);
    const QPointer<GraphWindow> open = controller.window();
    store_->deleteAll();
    const QString path = store_->path();
    records_.reset();
    store_.reset();
    store_ = LogStore::open(path);
    records_ = store_->openRecordset();
    // As the station does: what it keeps of the file follows the new store.
    summary_->attach(*store_);
    transitions_->attach(*store_);
    controller.follow(summary_.get());
    QVERIFY(open);
    QCOMPARE(controller.window(), open.data());
    logged_ = 0;
    log(5);
    QCOMPARE(controller.summary()->feed().lastRowid(), 5);
    sqlite::Statement history = store_->connection().prepare("SELECT count(*) FROM transitions");
    QVERIFY(history.step());
    QVERIFY(reports_.shown.isEmpty());
}

// Named channels read by their names in the legend, the strip and the readout, with the
// unit on the values' axis and after each reading; the CSV export names them too, and
// calvenor-log import reads it back.
void GraphWindowTest::channelsAreShownByTheirNamesAndUnit() {
    log(300);
    GraphWindow& window = openWindow();
    QCOMPARE(qobject_cast<QValueAxis*>(window.chart()->axes(Qt::Vertical).first())->titleText(),
             QStringLiteral("°C"));
    ChannelNames names;
    names.names[0] = QStringLiteral("Kettle");
    names.names[5] = QStringLiteral("Mash, top");
    names.unit = QStringLiteral("°F");
    window.setChannelNames(names);
    QStringList legend;
    for (QLegendMarker* marker : window.chart()->legend()->markers())
        if (marker->isVisible())
            legend << marker->label();
    QCOMPARE(legend, (QStringList{QStringLiteral("Kettle"), QStringLiteral("Sensor2"),
                                  QStringLiteral("Sensor3"), QStringLiteral("Sensor4"),
                                  QStringLiteral("Sensor5"), QStringLiteral("Mash, top"),
                                  QStringLiteral("Sensor7"), QStringLiteral("Sensor8")}));
    QCOMPARE(qobject_cast<QValueAxis*>(window.chart()->axes(Qt::Vertical).first())->titleText(),
             QStringLiteral("°F"));
    window.hoverAt(double(start.addSecs(250).toSecsSinceEpoch()));
    const QString text = window.hoverText();
    QVERIFY2(text.contains(
                 QStringLiteral("Kettle %1 °F").arg(QString::number(readingsOf(251)[0], 'g', 6))),
             qPrintable(text));
    QVERIFY2(text.contains(
                 QStringLiteral("Sensor2 %1 °F").arg(QString::number(readingsOf(251)[1], 'g', 6))),
             qPrintable(text));

    QSignalSpy exported(&window, &GraphWindow::exported);
    const QString csvPath = dir_->filePath(QStringLiteral("named.csv"));
    window.exportCsv(csvPath);
    QVERIFY(exported.wait(30000));
    QVERIFY(exported[0][1].toBool());
    QFile file(csvPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readLine(), QByteArray("Sr No,TimeAndDate,Temp1 Kettle [\xc2\xb0"
                                         "F],Temp2 [\xc2\xb0"
                                         "F],"
                                         "Temp3 [\xc2\xb0"
                                         "F],Temp4 [\xc2\xb0"
                                         "F],Temp5 [\xc2\xb0"
                                         "F],"
                                         "\"Temp6 Mash, top [\xc2\xb0"
                                         "F]\",Temp7 [\xc2\xb0"
                                         "F],"
                                         "Temp8 [\xc2\xb0"
                                         "F]\r\n"));
    const QString imported = dir_->filePath(QStringLiteral("imported.mdb"));
    const Import::Result result =
        Import::run(imported, csvPath, {}, LocalTime(QTimeZone::systemTimeZone()));
    QCOMPARE(result.badRows, 0);
    QCOMPARE(result.imported, 300);
    const std::vector<StoredRecord> records = LogStore::open(imported)->readAll();
    QCOMPARE(std::get<double>(records.back().fields[2 + 5]), readingsOf(300)[5]);
}

QTEST_MAIN(GraphWindowTest)
#include "graph_window_test.moc"
