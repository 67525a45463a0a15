#include "graph/GraphWindow.h"

#include "graph/ChannelColours.h"
#include "graph/CsvExport.h"
#include "graph/CurveLayer.h"
#include "graph/StateStrip.h"
#include "model/StationModel.h"
#include "trend/TransitionLog.h"
#include "trend/TrendReader.h"

#include <QAreaSeries>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTimeAxis>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValueAxis>
#include <cmath>

namespace {

using Source = Reports::Source;

constexpr double minute = 60;
constexpr double hour = 3600;
constexpr double day = 86400;

QString axisFormat(double span) {
    if (span <= 2 * hour)
        return QStringLiteral("HH:mm:ss");
    if (span <= 3 * day)
        return QStringLiteral("dd MMM HH:mm");
    return QStringLiteral("yyyy-MM-dd");
}

struct NiceRange {
    double low;
    double high;
    int ticks;
};

// 1, 2 or 5 times a power of ten, near span (rounded) or not below it.
double niceStep(double span, bool round) {
    const double power = std::pow(10, std::floor(std::log10(span)));
    const double fraction = span / power;
    double nice = 10;
    if (round)
        nice = fraction < 1.5 ? 1 : fraction < 3 ? 2 : fraction < 7 ? 5 : 10;
    else
        nice = fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10;
    return nice * power;
}

// The values shown with a little room, widened to round numbers at round ticks.
NiceRange niceRange(double low, double high) {
    const double margin = std::max((high - low) * 0.05, 0.5);
    low -= margin;
    high += margin;
    const double step = niceStep(niceStep(high - low, false) / 5, true);
    const double niceLow = std::floor(low / step) * step;
    const double niceHigh = std::ceil(high / step) * step;
    return {niceLow, niceHigh, int(std::lround((niceHigh - niceLow) / step)) + 1};
}

QString readingText(double value) {
    return std::isnan(value) ? QStringLiteral("–") : QString::number(value, 'g', 6);
}

} // namespace

QPointF TrendChartView::chartPoint(const QPointF& viewPoint) const {
    return chart()->mapFromScene(mapToScene(viewPoint.toPoint()));
}

void TrendChartView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QChartView::mousePressEvent(event);
        return;
    }
    // The legend takes its own clicks.
    QChartView::mousePressEvent(event);
    if (event->isAccepted() && itemAt(event->pos()) != nullptr &&
        chart()->legend()->geometry().contains(chartPoint(event->position())))
        return;
    pressed_ = event->position();
    draggedTo_ = event->position().x();
    dragging_ = false;
    event->accept();
}

void TrendChartView::mouseMoveEvent(QMouseEvent* event) {
    if (pressed_ && (event->buttons() & Qt::LeftButton)) {
        if (!dragging_ && std::abs(event->position().x() - pressed_->x()) >= 3)
            dragging_ = true;
        if (dragging_) {
            emit dragged(event->position().x() - draggedTo_);
            draggedTo_ = event->position().x();
        }
        return;
    }
    QChartView::mouseMoveEvent(event);
    emit hovered(chartPoint(event->position()));
}

void TrendChartView::mouseReleaseEvent(QMouseEvent* event) {
    if (pressed_ && event->button() == Qt::LeftButton) {
        if (!dragging_)
            emit clicked(chartPoint(event->position()));
        pressed_.reset();
        dragging_ = false;
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void TrendChartView::wheelEvent(QWheelEvent* event) {
    emit wheeled(event->angleDelta().y() / 120.0, chartPoint(event->position()));
    event->accept();
}

void TrendChartView::leaveEvent(QEvent* event) {
    QChartView::leaveEvent(event);
    emit left();
}

GraphWindow::GraphWindow(const TrendSummary& summary, StationModel& model, Reports& reports,
                         QWidget* parent)
    : QWidget(parent, Qt::Window)
    , summary_(summary)
    , model_(model)
    , reports_(reports)
    , reader_(std::make_unique<TrendReader>(summary.path(), &summary))
    , transitions_(std::make_unique<TransitionReader>(reader_->connection()))
    , generation_(summary.generation())
    , alive_(std::make_shared<bool>(true)) {
    setObjectName(QStringLiteral("GraphWindow"));
    setWindowTitle(QStringLiteral("Calvenor Graph"));
    setAttribute(Qt::WA_DeleteOnClose, false);

    buildChart();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    layout->addWidget(buildButtons());
    chartArea_ = new QWidget(this);
    auto* chartLayout = new QVBoxLayout(chartArea_);
    chartLayout->setContentsMargins(0, 0, 0, 0);
    chartLayout->setSpacing(0);
    chartLayout->addWidget(view_, 1);
    strip_ = new StateStrip(chartArea_);
    chartLayout->addWidget(strip_);
    layout->addWidget(chartArea_, 1);
    readout_ = new QLabel(this);
    readout_->setObjectName(QStringLiteral("readout"));
    readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(readout_, 1);
    bottom->addWidget(status_);
    layout->addLayout(bottom);

    redrawTimer_.setSingleShot(true);
    connect(&redrawTimer_, &QTimer::timeout, this, &GraphWindow::redraw);
    connect(&model_, &StationModel::recordLogged, this, &GraphWindow::recordLogged);
    connect(&model_, &StationModel::recordsDeleted, this, &GraphWindow::redrawSoon);
    connect(&model_, &StationModel::changed, this, [this](StationModel::Changes what) {
        if (chosen_ >= 0 && (what & StationModel::Settings))
            redrawSoon();
    });
    sinceRedraw_.start();
}

GraphWindow::~GraphWindow() {
    stopExport_ = true;
    if (exporting_.joinable())
        exporting_.join();
}

void GraphWindow::buildChart() {
    chart_ = new QChart;
    chart_->setAnimationOptions(QChart::NoAnimation);
    chart_->setMargins(QMargins(4, 4, 4, 4));
    chart_->legend()->setAlignment(Qt::AlignTop);

    timeAxis_ = new QDateTimeAxis;
    valueAxis_ = new QValueAxis;
    valueAxis_->setTitleText(QStringLiteral("°C"));
    valueAxis_->setLabelFormat(QStringLiteral("%g"));
    chart_->addAxis(timeAxis_, Qt::AlignBottom);
    chart_->addAxis(valueAxis_, Qt::AlignLeft);

    // The band and set point of the chosen channel are drawn by the chart.
    bandLow_ = new QLineSeries(chart_);
    bandHigh_ = new QLineSeries(chart_);
    band_ = new QAreaSeries(bandHigh_, bandLow_);
    setPoint_ = new QLineSeries;
    for (QAbstractSeries* series : std::initializer_list<QAbstractSeries*>{band_, setPoint_}) {
        chart_->addSeries(series);
        series->attachAxis(timeAxis_);
        series->attachAxis(valueAxis_);
        series->setVisible(false);
        for (QLegendMarker* marker : chart_->legend()->markers(series))
            marker->setVisible(false);
    }
    // The legend's entries: one series per channel, with no points of its own (the curves
    // are drawn by the curve layer).
    for (int k = 0; k < 8; ++k) {
        auto* series = new QLineSeries;
        series->setName(names_.caption(k));
        series->setPen(QPen(channelColours()[size_t(k)], 2));
        chart_->addSeries(series);
        series->attachAxis(timeAxis_);
        series->attachAxis(valueAxis_);
        legend_[size_t(k)] = series;
        for (QLegendMarker* marker : chart_->legend()->markers(series))
            connect(marker, &QLegendMarker::clicked, this, [this, k] { toggleChannel(k); });
    }

    view_ = new TrendChartView(chart_, this);
    view_->setObjectName(QStringLiteral("chart"));
    view_->setMouseTracking(true);
    view_->setRenderHint(QPainter::Antialiasing, false);
    curves_ = new CurveLayer(chart_);
    connect(chart_, &QChart::plotAreaChanged, this, [this] {
        curves_->plotAreaChanged();
        redrawSoon();
    });
    connect(view_, &TrendChartView::hovered, this, &GraphWindow::hovered);
    connect(view_, &TrendChartView::left, this, [this] {
        curves_->setCursor(std::nullopt);
        readout_->clear();
        hoverText_.clear();
    });
    connect(view_, &TrendChartView::clicked, this, &GraphWindow::clicked);
    connect(view_, &TrendChartView::dragged, this, &GraphWindow::pan);
    connect(view_, &TrendChartView::wheeled, this,
            [this](double notches, QPointF point) { zoom(notches, curves_->timeAt(point.x())); });
}

QWidget* GraphWindow::buildButtons() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    struct Range {
        const char* text;
        double seconds; // 0: all
    };
    static constexpr std::array<Range, 6> ranges{{{"10 min", 10 * minute},
                                                  {"1 h", hour},
                                                  {"8 h", 8 * hour},
                                                  {"24 h", 24 * hour},
                                                  {"7 days", 7 * day},
                                                  {"All", 0}}};
    for (const Range& range : ranges) {
        auto* button = new QPushButton(QString::fromLatin1(range.text), bar);
        button->setObjectName(QStringLiteral("range ") + QString::fromLatin1(range.text));
        const double seconds = range.seconds;
        connect(button, &QPushButton::clicked, this, [this, seconds] {
            if (seconds > 0)
                showLast(seconds);
            else
                showAll();
        });
        row->addWidget(button);
    }
    live_ = new QPushButton(QStringLiteral("Live"), bar);
    live_->setObjectName(QStringLiteral("live"));
    live_->setCheckable(true);
    live_->setChecked(true);
    live_->setToolTip(tr("Follow the newest records"));
    connect(live_, &QPushButton::clicked, this, [this] { followLive(); });
    row->addWidget(live_);
    row->addStretch(1);
    struct Action {
        const char* text;
        void (GraphWindow::*act)();
    };
    static constexpr std::array<Action, 3> actions{{{"Save PNG…", &GraphWindow::askSavePng},
                                                    {"Copy", &GraphWindow::copyToClipboard},
                                                    {"Export CSV…", &GraphWindow::askExportCsv}}};
    for (const Action& action : actions) {
        auto* button = new QPushButton(QString::fromUtf8(action.text), bar);
        button->setObjectName(QString::fromUtf8(action.text));
        connect(button, &QPushButton::clicked, this, action.act);
        row->addWidget(button);
    }
    return bar;
}

QRect GraphWindow::plotArea() const {
    const QRectF area = chart_->plotArea();
    const QPoint topLeft = view_->mapFromScene(chart_->mapToScene(area.topLeft()));
    return QRect(view_->mapTo(this, topLeft), area.size().toSize());
}

void GraphWindow::redrawSoon() {
    if (redrawTimer_.isActive())
        return;
    redrawTimer_.start(int(std::max<qint64>(0, redrawIntervalMs - sinceRedraw_.elapsed())));
}

void GraphWindow::recordLogged(const LoggedRecord& record) {
    // A record outside a range that does not follow the newest changes nothing shown.
    if (redrawTimer_.isActive())
        return;
    if (viewport_.live()) {
        redrawSoon();
        return;
    }
    const double time = double(record.time.toSecsSinceEpoch());
    if (time >= viewport_.t0() && time <= viewport_.t1())
        redrawSoon();
}

void GraphWindow::redraw() {
    redrawTimer_.stop();
    sinceRedraw_.restart();
    if (!summary_.ready()) {
        curves_->setPicture({}, 0, 1);
        if (summary_.problem().isEmpty()) {
            curves_->setMessage(tr("Summarizing the log for the graph: %1 %")
                                    .arg(int(summary_.buildProgress() * 100)));
            redrawTimer_.start(250);
        } else {
            curves_->setMessage(tr("The history cannot be shown: %1.").arg(summary_.problem()));
        }
        return;
    }
    try {
        if (summary_.generation() != generation_) {
            generation_ = summary_.generation();
            reader_->forget();
        }
        std::optional<std::pair<double, double>> extent;
        if (const auto found = reader_->extent())
            extent = std::make_pair(double(found->first), double(found->second));
        viewport_.setExtent(extent, double(QDateTime::currentSecsSinceEpoch()));
        const double t0 = viewport_.t0();
        const double t1 = viewport_.t1();
        const int width = std::max(1, int(chart_->plotArea().width()));
        TrendPicture picture = reader_->picture(t0, t1, width);

        // The values shown, and the chosen channel's band and set point.
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        for (const TrendColumn& column : picture.columns) {
            for (int k = 0; k < 8; ++k) {
                if (!curves_->shown(k) || !std::isfinite(column.lo[size_t(k)]) ||
                    !std::isfinite(column.hi[size_t(k)]))
                    continue;
                low = std::min(low, double(column.lo[size_t(k)]));
                high = std::max(high, double(column.hi[size_t(k)]));
            }
        }
        if (chosen_ >= 0) {
            const ChannelState& channel = model_.channel(chosen_);
            for (const double value :
                 {double(channel.low), double(channel.high), double(channel.setPoint)}) {
                low = std::min(low, value);
                high = std::max(high, value);
            }
        }
        if (!(low <= high)) {
            low = 0;
            high = 50;
        }
        // Axes are set only when they change: each change lays out all their labels again,
        // which costs more than drawing the curves.
        const NiceRange values = niceRange(low, high);
        if (values.ticks != valueAxis_->tickCount())
            valueAxis_->setTickCount(values.ticks);
        if (values.low != valueAxis_->min() || values.high != valueAxis_->max())
            valueAxis_->setRange(values.low, values.high);
        const QString format = axisFormat(t1 - t0);
        if (format != timeAxis_->format())
            timeAxis_->setFormat(format);
        const int timeTicks = std::clamp(width / 110, 2, 10);
        if (timeTicks != timeAxis_->tickCount())
            timeAxis_->setTickCount(timeTicks);
        timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(qint64(t0 * 1000)),
                            QDateTime::fromMSecsSinceEpoch(qint64(t1 * 1000)));
        const bool empty = picture.columns.empty();
        curves_->setPicture(std::move(picture), valueAxis_->min(), valueAxis_->max());
        if (empty)
            curves_->setMessage(extent ? tr("No records in this range")
                                       : tr("No records yet: they are drawn as they are logged"));
        updateBand();
        updateStrip();
        if (reports_.failing(Source::Graph))
            reports_.recovered(Source::Graph, tr("The graph reads the record file again."));
    } catch (const sqlite::Error& error) {
        readFailed(error.reason());
    }
    live_->setChecked(viewport_.live());
}

void GraphWindow::readFailed(const QString& reason) {
    reports_.reportStreak(Source::Graph,
                          tr("The graph cannot read the record file %1: %2.")
                              .arg(QDir::toNativeSeparators(summary_.path()), reason));
}

void GraphWindow::updateBand() {
    const bool shown = chosen_ >= 0 && curves_->shown(chosen_);
    band_->setVisible(shown);
    setPoint_->setVisible(shown);
    // A series shown again shows its legend entry again: these have none.
    for (QAbstractSeries* series : std::initializer_list<QAbstractSeries*>{band_, setPoint_})
        for (QLegendMarker* marker : chart_->legend()->markers(series))
            marker->setVisible(false);
    if (!shown)
        return;
    const ChannelState& channel = model_.channel(chosen_);
    const double t0 = viewport_.t0() * 1000;
    const double t1 = viewport_.t1() * 1000;
    bandLow_->replace({QPointF(t0, channel.low), QPointF(t1, channel.low)});
    bandHigh_->replace({QPointF(t0, channel.high), QPointF(t1, channel.high)});
    setPoint_->replace({QPointF(t0, channel.setPoint), QPointF(t1, channel.setPoint)});
    QColor tint = channelColours()[size_t(chosen_)];
    tint.setAlpha(40);
    band_->setBrush(tint);
    band_->setPen(Qt::NoPen);
    QPen dashed(channelColours()[size_t(chosen_)], 1.5, Qt::DashLine);
    setPoint_->setPen(dashed);
}

void GraphWindow::updateStrip() {
    if (chosen_ < 0 || !curves_->shown(chosen_)) {
        strip_->clear();
        return;
    }
    const QRectF area = chart_->plotArea();
    const int width = std::max(1, int(area.width()));
    const QPoint left = view_->mapFromScene(chart_->mapToScene(area.topLeft()));
    const double t0 = viewport_.t0();
    const double t1 = viewport_.t1();
    strip_->show(names_.caption(chosen_), channelColours()[size_t(chosen_)],
                 transitions_->states(chosen_, Transition::Kind::Heater, t0, t1, width),
                 transitions_->states(chosen_, Transition::Kind::Lamp, t0, t1, width),
                 curves_->covered(), view_->mapTo(chartArea_, left).x(), width);
}

void GraphWindow::setChannelNames(const ChannelNames& names) {
    names_ = names;
    for (int k = 0; k < 8; ++k)
        legend_[size_t(k)]->setName(names_.caption(k));
    valueAxis_->setTitleText(names_.unit.isEmpty() ? QStringLiteral("°C") : names_.unit);
    updateLegend();
    updateStrip();
}

void GraphWindow::updateLegend() {
    for (int k = 0; k < 8; ++k) {
        const bool shown = curves_->shown(k);
        for (QLegendMarker* marker : chart_->legend()->markers(legend_[size_t(k)])) {
            QColor colour = channelColours()[size_t(k)];
            colour.setAlpha(shown ? 255 : 60);
            marker->setBrush(colour);
            marker->setPen(QPen(colour));
            marker->setLabelBrush(shown ? palette().color(QPalette::WindowText)
                                        : QColor(160, 160, 160));
            QFont font = marker->font();
            font.setBold(k == chosen_);
            marker->setFont(font);
        }
    }
}

void GraphWindow::showLast(double seconds) {
    viewport_.showLast(seconds);
    redraw();
}

void GraphWindow::showAll() {
    viewport_.showAll();
    redraw();
}

void GraphWindow::followLive() {
    viewport_.followLive();
    redraw();
}

void GraphWindow::zoom(double notches, double anchor) {
    viewport_.zoom(std::pow(0.8, notches), anchor);
    redraw();
}

void GraphWindow::pan(double pixels) {
    const double perPixel = viewport_.span() / std::max(1.0, chart_->plotArea().width());
    viewport_.pan(-pixels * perPixel);
    redraw();
}

void GraphWindow::toggleChannel(int channel) {
    const bool show = !curves_->shown(channel);
    curves_->setShown(channel, show);
    if (show)
        chosen_ = channel;
    else if (chosen_ == channel)
        chosen_ = -1;
    curves_->setChosen(chosen_);
    updateLegend();
    redraw();
}

bool GraphWindow::channelShown(int channel) const {
    return curves_->shown(channel);
}

void GraphWindow::chooseChannel(int channel) {
    chosen_ = channel;
    curves_->setChosen(channel);
    updateLegend();
    redraw();
}

void GraphWindow::clicked(QPointF chartPoint) {
    if (!chart_->plotArea().contains(chartPoint))
        return;
    const int channel = curves_->channelAt(chartPoint);
    if (channel >= 0)
        chooseChannel(channel);
}

void GraphWindow::hovered(QPointF chartPoint) {
    if (!chart_->plotArea().contains(chartPoint)) {
        curves_->setCursor(std::nullopt);
        return;
    }
    hoverAt(curves_->timeAt(chartPoint.x()));
}

void GraphWindow::hoverAt(double time) {
    if (!summary_.ready())
        return;
    const double perPixel = viewport_.span() / std::max(1.0, chart_->plotArea().width());
    try {
        const std::optional<TrendRecord> nearest =
            reader_->nearest(time, std::max(8 * perPixel, 2.0));
        if (!nearest) {
            hoverText_.clear();
            curves_->setCursor(std::nullopt);
        } else {
            QStringList parts;
            parts << QDateTime::fromSecsSinceEpoch(nearest->time)
                         .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            const QString unit = names_.unit.isEmpty() ? QString() : u' ' + names_.unit;
            for (int k = 0; k < 8; ++k)
                parts << QStringLiteral("%1 %2%3").arg(
                    names_.caption(k), readingText(nearest->temps[size_t(k)]), unit);
            hoverText_ = parts.join(QStringLiteral("   "));
            curves_->setCursor(double(nearest->time));
        }
        readout_->setText(hoverText_);
    } catch (const sqlite::Error& error) {
        readFailed(error.reason());
    }
}

QString GraphWindow::hoverText() const {
    return hoverText_;
}

QImage GraphWindow::image() {
    return chartArea_->grab().toImage();
}

bool GraphWindow::savePng(const QString& path) {
    if (image().save(path, "PNG"))
        return true;
    reports_.report(Source::Graph,
                    tr("The chart could not be saved as %1.").arg(QDir::toNativeSeparators(path)));
    return false;
}

void GraphWindow::copyToClipboard() {
    QGuiApplication::clipboard()->setImage(image());
    status_->setText(tr("The chart is on the clipboard."));
}

void GraphWindow::askSavePng() {
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Save the chart"), QStringLiteral("calvenor-graph.png"), tr("PNG images (*.png)"));
    if (!path.isEmpty() && savePng(path))
        status_->setText(tr("Saved %1").arg(QDir::toNativeSeparators(path)));
}

void GraphWindow::askExportCsv() {
    const QString path = QFileDialog::getSaveFileName(this, tr("Export the records shown"),
                                                      QStringLiteral("calvenor-records.csv"),
                                                      tr("CSV files (*.csv)"));
    if (!path.isEmpty())
        exportCsv(path);
}

void GraphWindow::exportCsv(const QString& path) {
    if (exporting_.joinable())
        exporting_.join();
    stopExport_ = false;
    status_->setText(tr("Exporting…"));
    std::weak_ptr<bool> alive = alive_;
    exporting_ = std::thread([this, alive, store = summary_.path(), path, t0 = viewport_.t0(),
                              t1 = viewport_.t1(), names = names_] {
        const csv::Outcome outcome = csv::write(store, path, t0, t1, stopExport_, names);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive, path, outcome] {
                if (!alive.lock())
                    return;
                const QString shown = QDir::toNativeSeparators(path);
                if (outcome.problem.isEmpty()) {
                    const QString message =
                        outcome.records == 1
                            ? tr("Exported 1 record to %1").arg(shown)
                            : tr("Exported %1 records to %2").arg(outcome.records).arg(shown);
                    status_->setText(message);
                    emit exported(message, true);
                } else {
                    const QString message = tr("The records could not be exported to %1: %2.")
                                                .arg(shown, outcome.problem);
                    status_->setText(message);
                    reports_.report(Source::Graph, message);
                    emit exported(message, false);
                }
            },
            Qt::QueuedConnection);
    });
}

void GraphWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    emit closed();
}

void GraphWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    redrawSoon();
}
