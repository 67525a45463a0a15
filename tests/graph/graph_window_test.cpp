#include "graph/ChannelColours.h"
#include "graph/CsvExport.h"
#include "graph/CurveLayer.h"
#include "graph/GraphController.h"
#include "graph/GraphWindow.h"
#include "graph/StateStrip.h"
#include "graph/TimeTicks.h"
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
#include <QCategoryAxis>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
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
    void viewportFitsZoomsAndMovesTheValues_data();
    void viewportFitsZoomsAndMovesTheValues();
    void timeTicksAtRoundSteps_data();
    void timeTicksAtRoundSteps();
    void theTimeAxisShowsTheTicksOfItsRange();
    void choosingAChannelKeepsTheScale();
    void ctrlWheelAndTheValueAxisZoomAndMoveTheValues();
    void pauseHoldsTheChartWhileLoggingGoesOn();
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
    QTest::addColumn<bool>("paused");
    // The records run from 1000 to 5000; a live range ends 2 % of its span after the last.
    QTest::newRow("live by default") << "" << 5012.0 - 600 << 5012.0 << true << false;
    QTest::newRow("the last hour") << "last 3600" << 5072.0 - 3600 << 5072.0 << true << false;
    QTest::newRow("all") << "all" << 1000.0 << 1000.0 + 4000 * 1.02 << true << false;
    // 4700 lies 48 % into the live range: so it does in the zoomed one.
    QTest::newRow("zoom in around a moment")
        << "zoom 0.5 4700" << 4556.0 << 4856.0 << false << false;
    QTest::newRow("pan back") << "pan -1000" << 3412.0 << 4012.0 << false << false;
    QTest::newRow("pan, then follow again")
        << "pan -1000,follow" << 4412.0 << 5012.0 << true << false;
    QTest::newRow("never shorter than ten seconds")
        << "zoom 0.0001 5000" << 4990.2 << 5000.2 << false << false;
    QTest::newRow("paused where it was") << "pause" << 5012.0 - 600 << 5012.0 << false << true;
    QTest::newRow("paused, zoomed and moved, still paused")
        << "pause,zoom 0.5 4700,pan -100" << 4456.0 << 4756.0 << false << true;
    QTest::newRow("paused, then resumed")
        << "pause,resume" << 5012.0 - 600 << 5012.0 << true << false;
    QTest::newRow("paused on all, then resumed")
        << "all,pause,resume" << 1000.0 << 1000.0 + 4000 * 1.02 << true << false;
    QTest::newRow("paused, then a range button")
        << "pause,last 3600" << 5072.0 - 3600 << 5072.0 << true << false;
}

void GraphWindowTest::viewportFollowsZoomsAndPans() {
    QFETCH(QString, steps);
    QFETCH(double, t0);
    QFETCH(double, t1);
    QFETCH(bool, live);
    QFETCH(bool, paused);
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
        else if (words[0] == QLatin1String("pause"))
            viewport.pause();
        else if (words[0] == QLatin1String("resume"))
            viewport.resume();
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
    QCOMPARE(viewport.paused(), paused);
    // Paused, what came after the newest record of the moment is held back.
    QCOMPARE(viewport.heldUntil(), paused ? std::make_optional(5000.0) : std::nullopt);
    viewport.setExtent(std::make_pair(1000.0, 6000.0), 9999);
    QCOMPARE(viewport.t1() > t1 + 500, live);
    QCOMPARE(viewport.heldUntil(), paused ? std::make_optional(5000.0) : std::nullopt);
}

void GraphWindowTest::viewportFitsZoomsAndMovesTheValues_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<double>("y0");
    QTest::addColumn<double>("y1");
    QTest::addColumn<bool>("autoscale");
    QTest::newRow("before any values") << "" << 0.0 << 50.0 << true;
    // At least 0.5 of room, then round limits at ticks of 0.2.
    QTest::newRow("a steady reading") << "fit 24.9 25.1" << 24.4 << 25.6 << true;
    QTest::newRow("eight channels apart") << "fit 8 82" << 0.0 << 100.0 << true;
    // 19.8 to 26.9 at ticks of 1 is 19 to 27, whose own ticks are of 2: 18 to 28.
    QTest::newRow("limits on the ticks they give") << "fit 20.3 26.4" << 18.0 << 28.0 << true;
    QTest::newRow("no values in view keep the scale") << "fit 8 82,none" << 0.0 << 100.0 << true;
    QTest::newRow("zoomed in around a value") << "fit 8 82,zoom 0.5 25" << 12.5 << 62.5 << false;
    QTest::newRow("zoomed out") << "fit 8 82,zoom 2 50" << -50.0 << 150.0 << false;
    QTest::newRow("moved up") << "fit 8 82,pan 10" << 10.0 << 110.0 << false;
    QTest::newRow("zoomed, then new values") << "zoom 0.5 25,fit 8 82" << 12.5 << 37.5 << false;
    QTest::newRow("zoomed, then autoscale")
        << "zoom 0.5 25,autoscale,fit 8 82" << 0.0 << 100.0 << true;
    QTest::newRow("never thinner than a hundredth")
        << "zoom 0.00001 25" << 24.995 << 25.005 << false;
}

void GraphWindowTest::viewportFitsZoomsAndMovesTheValues() {
    QFETCH(QString, steps);
    QFETCH(double, y0);
    QFETCH(double, y1);
    QFETCH(bool, autoscale);
    TrendViewport viewport;
    for (const QString& step : steps.split(u',', Qt::SkipEmptyParts)) {
        const QStringList words = step.split(u' ');
        if (words[0] == QLatin1String("fit"))
            viewport.fitValues(std::make_pair(words[1].toDouble(), words[2].toDouble()));
        else if (words[0] == QLatin1String("none"))
            viewport.fitValues(std::nullopt);
        else if (words[0] == QLatin1String("zoom"))
            viewport.zoomValues(words[1].toDouble(), words[2].toDouble());
        else if (words[0] == QLatin1String("pan"))
            viewport.panValues(words[1].toDouble());
        else if (words[0] == QLatin1String("autoscale"))
            viewport.autoscaleValues();
    }
    QVERIFY2(std::abs(viewport.y0() - y0) < 1e-9, qPrintable(QString::number(viewport.y0())));
    QVERIFY2(std::abs(viewport.y1() - y1) < 1e-9, qPrintable(QString::number(viewport.y1())));
    QCOMPARE(viewport.autoscale(), autoscale);
    if (autoscale) {
        // Fitted limits lie on the ticks of their own step.
        const double step = valueStep(viewport.y0(), viewport.y1());
        for (const double limit : {viewport.y0(), viewport.y1()})
            QVERIFY(std::abs(limit / step - std::round(limit / step)) < 1e-9);
    }
}

void GraphWindowTest::timeTicksAtRoundSteps_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<double>("pixels");
    QTest::addColumn<double>("room"); // beside the plot, at each end
    QTest::addColumn<QString>("today");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("labels");
    // Labels take 6 pixels a character; times are in Berlin.
    QTest::newRow("ten minutes from an odd second")
        << "2026-12-22T12:28:03+01:00"
        << "2026-12-22T12:38:03+01:00" << 800.0 << 20.0 << "2026-12-22"
        << "1 min"
        << "12:29|12:30|12:31|12:32|12:33|12:34|12:35|12:36|12:37|12:38";
    QTest::newRow("a label that would be cut off at the end is left out")
        << "2026-12-22T12:28:03+01:00"
        << "2026-12-22T12:38:03+01:00" << 800.0 << 0.0 << "2026-12-22"
        << "1 min"
        << "12:29|12:30|12:31|12:32|12:33|12:34|12:35|12:36|12:37";
    QTest::newRow("a minute, in seconds")
        << "2026-12-22T12:28:03+01:00"
        << "2026-12-22T12:29:03+01:00" << 700.0 << 0.0 << "2026-12-22"
        << "10 s"
        << "12:28:10|12:28:20|12:28:30|12:28:40|12:28:50|12:29:00";
    QTest::newRow("hours of today at multiples of three")
        << "2026-12-22T01:10:00+01:00"
        << "2026-12-22T22:50:00+01:00" << 600.0 << 0.0 << "2026-12-22"
        << "3 h"
        << "03:00|06:00|09:00|12:00|15:00|18:00|21:00";
    // The tick at 11:50 would be cut off: the first one shown says the date.
    QTest::newRow("an hour of yesterday")
        << "2026-12-21T11:50:00+01:00"
        << "2026-12-21T12:50:00+01:00" << 600.0 << 0.0 << "2026-12-22"
        << "10 min"
        << "21 Dec 12:00|12:10|12:20|12:30|12:40";
    QTest::newRow("across midnight, the new day by its date")
        << "2026-12-21T20:00:00+01:00"
        << "2026-12-22T04:00:00+01:00" << 800.0 << 0.0 << "2026-12-22"
        << "1 h"
        << "21 Dec 21:00|22:00|23:00|22 Dec|01:00|02:00|03:00";
    // With its year, a label of half-hours would not fit: hours do.
    QTest::newRow("hours of another year")
        << "2025-06-10T10:00:00+02:00"
        << "2025-06-10T14:00:00+02:00" << 600.0 << 0.0 << "2026-12-22"
        << "1 h"
        << "10 Jun 2025 11:00|12:00|13:00";
    QTest::newRow("seven days at midnights")
        << "2026-12-15T16:00:00+01:00"
        << "2026-12-22T16:00:00+01:00" << 700.0 << 0.0 << "2026-12-22"
        << "1 d"
        << "16 Dec|17 Dec|18 Dec|19 Dec|20 Dec|21 Dec|22 Dec";
    QTest::newRow("fortnights on Mondays over the year's end")
        << "2026-11-01T00:00:00+01:00"
        << "2027-02-01T00:00:00+01:00" << 600.0 << 0.0 << "2026-12-22"
        << "14 d"
        << "9 Nov 2026|23 Nov|7 Dec|21 Dec|4 Jan 2027|18 Jan";
    QTest::newRow("months of this year")
        << "2026-01-15T00:00:00+01:00"
        << "2026-12-20T00:00:00+01:00" << 600.0 << 0.0 << "2026-12-22"
        << "2 mo"
        << "Mar 2026|May|Jul|Sep|Nov";
    QTest::newRow("years") << "2010-06-01T00:00:00+02:00"
                           << "2026-06-01T00:00:00+02:00" << 600.0 << 0.0 << "2026-12-22"
                           << "2 y"
                           << "2012|2014|2016|2018|2020|2022|2024|2026";
    // 02:00 to 03:00 does not happen that night.
    QTest::newRow("the night summer time begins")
        << "2026-03-29T00:30:00+01:00"
        << "2026-03-29T04:30:00+02:00" << 600.0 << 0.0 << "2026-03-29"
        << "30 min"
        << "01:00|01:30|03:00|03:30|04:00";
    QTest::newRow("the night summer time ends")
        << "2026-10-25T00:30:00+02:00"
        << "2026-10-25T04:30:00+01:00" << 600.0 << 0.0 << "2026-10-25"
        << "30 min"
        << "01:00|01:30|02:00|02:30|03:00|03:30|04:00";
    QTest::newRow("no range") << "2026-12-22T12:00:00+01:00"
                              << "2026-12-22T12:00:00+01:00" << 600.0 << 0.0 << "2026-12-22"
                              << ""
                              << "";
}

void GraphWindowTest::timeTicksAtRoundSteps() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(double, pixels);
    QFETCH(double, room);
    QFETCH(QString, today);
    QFETCH(QString, step);
    QFETCH(QString, labels);
    const QTimeZone berlin("Europe/Berlin");
    QVERIFY(berlin.isValid());
    const double t0 = double(QDateTime::fromString(from, Qt::ISODate).toSecsSinceEpoch());
    const double t1 = double(QDateTime::fromString(to, Qt::ISODate).toSecsSinceEpoch());
    const auto width = [](const QString& label) { return 6.0 * double(label.size()); };
    const TimeTicks ticks = timeTicks(t0, t1, {pixels, room, room},
                                      QDate::fromString(today, Qt::ISODate), berlin, width);
    QStringList said;
    for (const TimeTick& tick : ticks.ticks)
        said << tick.label;
    QCOMPARE(ticks.step, step);
    QCOMPARE(said.join(u'|'), labels);
    // In order, within the range, and as far apart as their labels need.
    for (size_t i = 0; i < ticks.ticks.size(); ++i) {
        const TimeTick& tick = ticks.ticks[i];
        QVERIFY(tick.time >= t0 && tick.time <= t1);
        if (i == 0)
            continue;
        const TimeTick& before = ticks.ticks[i - 1];
        const double apart = (tick.time - before.time) * pixels / (t1 - t0);
        QVERIFY2(apart >= (width(tick.label) + width(before.label)) / 2 + tickLabelGap,
                 qPrintable(before.label + QStringLiteral(" to ") + tick.label));
    }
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
    // Readings with one decimal and none, to be shown alike.
    model_->setLow(0, 0);
    LogRecord record;
    record.srNo = QStringLiteral("1");
    record.timeAndDate = start;
    record.temps = {25, 25.1, 25.06, -3.04, 100000, 0, 19.96, std::nan("")};
    records_->append(record);
    GraphWindow& window = openWindow();
    window.hoverAt(double(start.toSecsSinceEpoch()) + 0.3);
    // A record of another day shows its date.
    const QString time = start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString unit = QStringLiteral("\u202F°C");
    QCOMPARE(window.hoverText(),
             time + QStringLiteral("  Sensor1 25.0") + unit + QStringLiteral("  Sensor2 25.1") +
                 unit + QStringLiteral("  Sensor3 25.1") + unit + QStringLiteral("  Sensor4 -3.0") +
                 unit + QStringLiteral("  Sensor5 100000.0") + unit +
                 QStringLiteral("  Sensor6 0.0") + unit + QStringLiteral("  Sensor7 20.0") + unit +
                 QStringLiteral("  Sensor8 –"));
    QCOMPARE(window.valueAxis()->titleText(), QStringLiteral("°C"));
    // Another unit, and none.
    window.setUnit(QStringLiteral("K"));
    QVERIFY(window.hoverText().contains(QStringLiteral("Sensor1 25.0\u202FK  Sensor2")));
    QCOMPARE(window.valueAxis()->titleText(), QStringLiteral("K"));
    window.setUnit(QString());
    QVERIFY(window.hoverText().contains(QStringLiteral("Sensor1 25.0  Sensor2 25.1  ")));
    QVERIFY(!window.valueAxis()->isTitleVisible());
    // Later records of today show the time alone, and the window keeps its width however
    // long the line.
    base_ = QDateTime::currentDateTime().addSecs(-60);
    log(30);
    window.redraw();
    window.hoverAt(double(base_.addSecs(10).toSecsSinceEpoch()));
    QVERIFY2(window.hoverText().startsWith(base_.addSecs(10).toString(QStringLiteral("HH:mm:ss")) +
                                           QStringLiteral("  Sensor1 ")),
             qPrintable(window.hoverText()));
    window.setUnit(QStringLiteral("degrees Celsius"));
    QCOMPARE(window.width(), 900);
}

void GraphWindowTest::theTimeAxisShowsTheTicksOfItsRange() {
    log(700);
    GraphWindow& window = openWindow();
    QCategoryAxis& axis = *window.timeAxis();
    QCOMPARE(axis.min(), window.viewport().t0() * 1000);
    QCOMPARE(axis.max(), window.viewport().t1() * 1000);
    // The last ten minutes: a tick a minute, or every two, on the minute.
    const QStringList labels = axis.categoriesLabels();
    QVERIFY2(labels.size() >= 5, qPrintable(labels.join(u'|')));
    for (const QString& label : labels) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(axis.endValue(label)));
        QCOMPARE(at.time().second(), 0);
        QVERIFY(at >= QDateTime::fromMSecsSinceEpoch(qint64(axis.min())));
        QVERIFY(at <= QDateTime::fromMSecsSinceEpoch(qint64(axis.max())));
        // Not today: the first says the date.
        const QString time = at.toString(QStringLiteral("HH:mm"));
        QCOMPARE(label,
                 label == labels.front() ? at.toString(QStringLiteral("d MMM ")) + time : time);
    }
    const qint64 step = qint64(axis.endValue(labels[1]) - axis.endValue(labels[0]));
    QVERIFY2(step == 60000 || step == 120000, qPrintable(QString::number(step)));
    // A pan step moves the ticks with the range.
    const double first = axis.endValue(labels.front());
    window.pan(200); // dragged right: earlier
    QCOMPARE(axis.min(), window.viewport().t0() * 1000);
    const double moved = axis.endValue(axis.categoriesLabels().front());
    QVERIFY(moved >= axis.min() && moved < first);

    // Three days at ticks of twelve hours: the ticks between the midnights all say the
    // same time, and each of them is shown.
    log(1, 3 * 86400);
    window.showAll();
    QStringList said = axis.categoriesLabels();
    QVERIFY2(said.size() >= 5, qPrintable(said.join(u'|')));
    for (int i = 1; i < said.size(); ++i)
        QVERIFY(axis.endValue(said[i]) > axis.endValue(said[i - 1]));
    for (QString& label : said)
        label.remove(QChar(0x200B));
    QVERIFY2(said.removeDuplicates() > 0, qPrintable(said.join(u'|')));
}

void GraphWindowTest::choosingAChannelKeepsTheScale() {
    // Sensor1 alone reads 8 to 12; its band is 7 to 40, its set point 25.
    log(200);
    GraphWindow& window = openWindow();
    for (int k = 1; k < 8; ++k)
        window.toggleChannel(k);
    window.chooseChannel(-1);
    const QValueAxis& axis = *window.valueAxis();
    const double low = axis.min();
    const double high = axis.max();
    QVERIFY2(low > 5 && low < 8 && high > 12 && high < 15,
             qPrintable(QStringLiteral("%1 to %2").arg(low).arg(high)));
    // Round limits, on the ticks.
    QCOMPARE(axis.tickType(), QValueAxis::TicksDynamic);
    QCOMPARE(axis.tickAnchor(), 0.0);
    for (const double limit : {low, high})
        QVERIFY(std::abs(limit / axis.tickInterval() - std::round(limit / axis.tickInterval())) <
                1e-9);
    window.chooseChannel(0);
    QCOMPARE(axis.min(), low);
    QCOMPARE(axis.max(), high);
    QVERIFY(window.chart()->series()[0]->isVisible()); // the band, off the scale above
    // Another channel shown widens the scale to its values.
    window.toggleChannel(7);
    QVERIFY(axis.max() > 82);
}

void GraphWindowTest::ctrlWheelAndTheValueAxisZoomAndMoveTheValues() {
    log(200); // 8 to 82: 0 to 100
    GraphWindow& window = openWindow();
    const QValueAxis& axis = *window.valueAxis();
    QCOMPARE(axis.min(), 0.0);
    QCOMPARE(axis.max(), 100.0);
    auto* autoscale = window.findChild<QPushButton*>(QStringLiteral("autoscale"));
    QVERIFY(autoscale->isChecked());
    const double span = window.viewport().span();
    QWidget* viewport = window.chartView()->viewport();
    const QRect plot = window.plotArea();
    // A quarter of the way up the plot: 25.
    const QPoint quarter = viewport->mapFrom(
        &window, QPoint(plot.center().x(), plot.bottom() + 1 - plot.height() / 4));
    QWheelEvent wheel(quarter, viewport->mapToGlobal(quarter), {}, {0, 240}, Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    QVERIFY(std::abs(axis.max() - axis.min() - 64) < 1e-6);
    QVERIFY2(std::abs(axis.min() - (25 - 0.25 * 64)) < 0.5,
             qPrintable(QString::number(axis.min())));
    QCOMPARE(window.viewport().span(), span); // the time range stays
    QVERIFY(window.viewport().live());
    QVERIFY(!autoscale->isChecked());
    // New records leave the zoomed values be.
    const double low = axis.min();
    window.redraw();
    QCOMPARE(axis.min(), low);

    // Dragging the value axis down by a quarter of the plot's height shows higher values.
    const QPoint onAxis = viewport->mapFrom(&window, QPoint(plot.left() - 12, plot.center().y()));
    QTest::mousePress(viewport, Qt::LeftButton, {}, onAxis);
    QTest::mouseMove(viewport, onAxis + QPoint(0, plot.height() / 8));
    QTest::mouseMove(viewport, onAxis + QPoint(0, plot.height() / 4));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, onAxis + QPoint(0, plot.height() / 4));
    QVERIFY2(std::abs(axis.min() - (low + 16)) < 0.5, qPrintable(QString::number(axis.min())));
    QCOMPARE(window.viewport().span(), span);
    // The wheel on the axis zooms the values without Ctrl.
    QWheelEvent out(onAxis, viewport->mapToGlobal(onAxis), {}, {0, -120}, Qt::NoButton, {},
                    Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &out);
    QVERIFY(std::abs(axis.max() - axis.min() - 80) < 1e-6);
    QCOMPARE(window.viewport().span(), span);

    // A double click on the axis fits the values again; so does Autoscale.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, onAxis);
    QCOMPARE(axis.min(), 0.0);
    QCOMPARE(axis.max(), 100.0);
    QVERIFY(autoscale->isChecked());
    window.zoomValues(1, 50);
    QVERIFY(!autoscale->isChecked());
    autoscale->click();
    QCOMPARE(axis.min(), 0.0);
    QCOMPARE(axis.max(), 100.0);
    QVERIFY(autoscale->isChecked());
}

void GraphWindowTest::pauseHoldsTheChartWhileLoggingGoesOn() {
    log(100);
    GraphWindow& window = openWindow();
    const auto drawn = [&window] {
        std::int64_t records = 0;
        for (const TrendColumn& column : window.curves()->picture().columns)
            records += column.records;
        return records;
    };
    QCOMPARE(drawn(), 100);
    auto* pause = window.findChild<QPushButton*>(QStringLiteral("pause"));
    auto* live = window.findChild<QPushButton*>(QStringLiteral("live"));
    auto* status = window.findChild<QLabel*>(QStringLiteral("status"));
    pause->click();
    QVERIFY(pause->isChecked());
    QVERIFY(!live->isChecked());
    const double t0 = window.viewport().t0();
    const double t1 = window.viewport().t1();
    window.redraw();
    QVERIFY(!window.redrawPending());

    // Logging and the summary go on; the chart asks for no redraw, and any redraw (a
    // resize, a limit changed) draws what it drew.
    log(30);
    QCOMPARE(summary_->feed().lastRowid(), 130);
    QVERIFY(!window.redrawPending());
    QVERIFY2(status->text().endsWith(QStringLiteral("30 records logged since")),
             qPrintable(status->text()));
    window.redraw();
    QCOMPARE(window.viewport().t0(), t0);
    QCOMPARE(window.viewport().t1(), t1);
    QCOMPARE(drawn(), 100);
    window.hoverAt(double(start.addSecs(105).toSecsSinceEpoch()));
    QVERIFY(window.hoverText().isEmpty());
    window.hoverAt(double(start.addSecs(95).toSecsSinceEpoch()));
    QVERIFY(!window.hoverText().isEmpty());
    // Zoomed and moved while paused, it stays paused.
    window.zoom(1, t1);
    window.pan(10);
    QVERIFY(pause->isChecked());
    QVERIFY(window.viewport().paused());
    QCOMPARE(drawn(), 100);

    // Resumed, it follows the newest record again, and draws every one.
    pause->click();
    QVERIFY(!pause->isChecked());
    QVERIFY(live->isChecked());
    QVERIFY(window.viewport().t1() >= double(start.addSecs(129).toSecsSinceEpoch()));
    QCOMPARE(drawn(), 130);
    QVERIFY(status->text().isEmpty());
    // Live, each record asks for a redraw.
    log(1);
    QVERIFY(window.redrawPending());
    // Live resumes too.
    pause->click();
    live->click();
    QVERIFY(!pause->isChecked());
    QVERIFY(!window.viewport().paused());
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
    // One decimal, the unit after a narrow no-break space.
    QVERIFY2(
        text.contains(
            QStringLiteral("Kettle %1\u202F°F").arg(QString::number(readingsOf(251)[0], 'f', 1))),
        qPrintable(text));
    QVERIFY2(
        text.contains(
            QStringLiteral("Sensor2 %1\u202F°F").arg(QString::number(readingsOf(251)[1], 'f', 1))),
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
