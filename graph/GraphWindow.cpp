#include "graph/GraphWindow.h"

#include "graph/ChannelColours.h"
#include "graph/CsvExport.h"
#include "graph/CurveLayer.h"
#include "graph/StateStrip.h"
#include "model/StationModel.h"
#include "trend/TransitionLog.h"
#include "trend/TrendReader.h"

#include <QAreaSeries>
#include <QCategoryAxis>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFontMetricsF>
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

// A reading with one decimal, always the same number of them: "25.0", "25.1".
QString readingText(double value) {
    return std::isnan(value) ? QStringLiteral("–") : QString::number(value, 'f', 1);
}

// A category axis takes each label once: a label said before gets zero-width spaces.
QString distinct(const QString& label, const QStringList& taken) {
    QString unique = label;
    while (taken.contains(unique))
        unique += QChar(0x200B);
    return unique;
}

} // namespace

QPointF TrendChartView::chartPoint(const QPointF& viewPoint) const {
    return chart()->mapFromScene(mapToScene(viewPoint.toPoint()));
}

bool TrendChartView::onValueAxis(const QPointF& point) const {
    const QRectF area = chart()->plotArea();
    return point.x() >= 0 && point.x() < area.left() && point.y() >= area.top() &&
           point.y() <= area.bottom();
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
    draggedTo_ = event->position();
    dragging_ = false;
    draggingValues_ = onValueAxis(chartPoint(event->position()));
    event->accept();
}

void TrendChartView::mouseMoveEvent(QMouseEvent* event) {
    if (pressed_ && (event->buttons() & Qt::LeftButton)) {
        const QPointF moved = event->position() - *pressed_;
        if (!dragging_ && std::abs(draggingValues_ ? moved.y() : moved.x()) >= 3)
            dragging_ = true;
        if (dragging_) {
            if (draggingValues_)
                emit valuesDragged(event->position().y() - draggedTo_.y());
            else
                emit dragged(event->position().x() - draggedTo_.x());
            draggedTo_ = event->position();
        }
        return;
    }
    QChartView::mouseMoveEvent(event);
    const QPointF point = chartPoint(event->position());
    // The value axis shows that it can be dragged up and down.
    const bool onAxis = onValueAxis(point);
    if (onAxis != viewport()->testAttribute(Qt::WA_SetCursor)) {
        if (onAxis)
            viewport()->setCursor(Qt::SizeVerCursor);
        else
            viewport()->unsetCursor();
    }
    emit hovered(point);
}

void TrendChartView::mouseReleaseEvent(QMouseEvent* event) {
    if (pressed_ && event->button() == Qt::LeftButton) {
        if (!dragging_ && !draggingValues_)
            emit clicked(chartPoint(event->position()));
        pressed_.reset();
        dragging_ = false;
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void TrendChartView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onValueAxis(chartPoint(event->position()))) {
        emit valuesReset();
        event->accept();
        return;
    }
    QChartView::mouseDoubleClickEvent(event);
}

void TrendChartView::wheelEvent(QWheelEvent* event) {
    const QPointF point = chartPoint(event->position());
    const double notches = event->angleDelta().y() / 120.0;
    if ((event->modifiers() & Qt::ControlModifier) || onValueAxis(point))
        emit valuesWheeled(notches, point);
    else
        emit wheeled(notches, point);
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
    // However long the readings, the window keeps its width: the end is cut off instead.
    readout_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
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

    // Ticks at round local times, each labelled on its moment.
    timeAxis_ = new QCategoryAxis;
    timeAxis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // Ticks at the multiples of a round step.
    valueAxis_ = new QValueAxis;
    valueAxis_->setTickType(QValueAxis::TicksDynamic);
    valueAxis_->setTickAnchor(0);
    valueAxis_->setTitleText(unit_);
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
        hoveredRecord_.reset();
        updateReadout();
    });
    connect(view_, &TrendChartView::clicked, this, &GraphWindow::clicked);
    connect(view_, &TrendChartView::dragged, this, &GraphWindow::pan);
    connect(view_, &TrendChartView::wheeled, this,
            [this](double notches, QPointF point) { zoom(notches, curves_->timeAt(point.x())); });
    connect(view_, &TrendChartView::valuesDragged, this, &GraphWindow::panValues);
    connect(view_, &TrendChartView::valuesWheeled, this, [this](double notches, QPointF point) {
        zoomValues(notches, curves_->valueAt(point.y()));
    });
    connect(view_, &TrendChartView::valuesReset, this, &GraphWindow::autoscaleValues);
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
    pause_ = new QPushButton(tr("Pause"), bar);
    pause_->setObjectName(QStringLiteral("pause"));
    pause_->setCheckable(true);
    pause_->setToolTip(tr("Hold the chart as it is; logging goes on"));
    connect(pause_, &QPushButton::clicked, this, [this](bool paused) {
        if (paused)
            pause();
        else
            resume();
    });
    row->addWidget(pause_);
    autoscale_ = new QPushButton(tr("Autoscale"), bar);
    autoscale_->setObjectName(QStringLiteral("autoscale"));
    autoscale_->setCheckable(true);
    autoscale_->setChecked(true);
    autoscale_->setToolTip(tr("Fit the values to those in view. Ctrl + wheel zooms the values; "
                              "drag the value axis to move them"));
    connect(autoscale_, &QPushButton::clicked, this, [this] { autoscaleValues(); });
    row->addWidget(autoscale_);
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
    // The style asks 80 pixels a button; a narrower window gets buttons as wide as their
    // text.
    for (QPushButton* button : bar->findChildren<QPushButton*>())
        button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 16);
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
    if (viewport_.paused()) {
        ++loggedWhilePaused_;
        // Unless the line says something else meanwhile (an export done, say).
        if (status_->text() == pausedText_)
            showPaused();
        return;
    }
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
        if (const std::optional<double> held = viewport_.heldUntil())
            std::erase_if(picture.columns,
                          [&](const TrendColumn& column) { return double(column.tStart) > *held; });

        // The values in view, of the channels shown.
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
        viewport_.fitValues(low <= high ? std::make_optional(std::make_pair(low, high))
                                        : std::nullopt);
        updateValueAxis();
        updateTimeAxis(t0, t1, width);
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
    pause_->setChecked(viewport_.paused());
    autoscale_->setChecked(viewport_.autoscale());
}

// Axes are set only when they change: each change lays out all their labels again, which
// costs more than drawing the curves.
void GraphWindow::updateValueAxis() {
    const double y0 = viewport_.y0();
    const double y1 = viewport_.y1();
    const double step = valueStep(y0, y1);
    if (step != valueAxis_->tickInterval()) {
        valueAxis_->setTickInterval(step);
        valueAxis_->setLabelFormat(QStringLiteral("%.%1f").arg(valueDecimals(step)));
    }
    if (y0 != valueAxis_->min() || y1 != valueAxis_->max())
        valueAxis_->setRange(y0, y1);
}

void GraphWindow::updateTimeAxis(double t0, double t1, int width) {
    // Labels may reach beside the plot area as far as the chart goes.
    const QRectF area = chart_->plotArea();
    const TickSpace space{double(width), area.left(), chart_->size().width() - area.right()};
    const QDate today = QDate::currentDate();
    if (std::tuple(t0, t1, space, today) != ticksFor_) {
        ticksFor_ = std::tuple(t0, t1, space, today);
        // Local time: the system's zone, or where it cannot be told, its offset of now.
        QTimeZone zone = QTimeZone::systemTimeZone();
        if (!zone.isValid())
            zone = QTimeZone(QDateTime::currentDateTime().offsetFromUtc());
        // Measuring a label takes longer than working the ticks out: the labels of the
        // last ranges are measured once.
        if (labelWidths_.size() > 4096)
            labelWidths_.clear();
        const QFontMetricsF metrics(timeAxis_->labelsFont());
        TimeTicks ticks = timeTicks(t0, t1, space, today, zone, [&](const QString& label) {
            const auto found = labelWidths_.constFind(label);
            return found != labelWidths_.cend()
                       ? *found
                       : *labelWidths_.insert(label, metrics.horizontalAdvance(label));
        });
        if (ticks.ticks != ticksShown_) {
            for (const QString& label : timeAxis_->categoriesLabels())
                timeAxis_->remove(label);
            // The first category starts far to the left of any range, so that its start
            // draws no line of its own.
            timeAxis_->setStartValue(t0 * 1000 - 1e15);
            for (const TimeTick& tick : ticks.ticks)
                timeAxis_->append(distinct(tick.label, timeAxis_->categoriesLabels()),
                                  tick.time * 1000);
            ticksShown_ = std::move(ticks.ticks);
        }
    }
    if (t0 * 1000 != timeAxis_->min() || t1 * 1000 != timeAxis_->max())
        timeAxis_->setRange(t0 * 1000, t1 * 1000);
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
    strip_->show(channelName(chosen_), channelColours()[size_t(chosen_)],
                 transitions_->states(chosen_, Transition::Kind::Heater, t0, t1, width),
                 transitions_->states(chosen_, Transition::Kind::Lamp, t0, t1, width),
                 curves_->covered(), view_->mapTo(chartArea_, left).x(), width);
}

void GraphWindow::setChannelNames(const ChannelNames& names) {
    names_ = names;
    for (int k = 0; k < 8; ++k)
        legend_[size_t(k)]->setName(names_.caption(k));
    setUnit(names_.unit.isEmpty() ? QStringLiteral("°C") : names_.unit);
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

void GraphWindow::zoomValues(double notches, double anchor) {
    viewport_.zoomValues(std::pow(0.8, notches), anchor);
    redraw();
}

void GraphWindow::panValues(double pixels) {
    const double perPixel =
        (viewport_.y1() - viewport_.y0()) / std::max(1.0, chart_->plotArea().height());
    viewport_.panValues(pixels * perPixel);
    redraw();
}

void GraphWindow::autoscaleValues() {
    viewport_.autoscaleValues();
    redraw();
}

void GraphWindow::pause() {
    viewport_.pause();
    pausedAt_ = QDateTime::currentDateTime();
    loggedWhilePaused_ = 0;
    showPaused();
    redraw();
}

void GraphWindow::resume() {
    viewport_.resume();
    if (status_->text() == pausedText_)
        status_->clear();
    redraw();
}

void GraphWindow::showPaused() {
    const QString since = pausedAt_.toString(QStringLiteral("HH:mm:ss"));
    pausedText_ =
        loggedWhilePaused_ == 0 ? tr("Paused at %1; logging goes on").arg(since)
        : loggedWhilePaused_ == 1
            ? tr("Paused at %1; 1 record logged since").arg(since)
            : tr("Paused at %1; %2 records logged since").arg(since).arg(loggedWhilePaused_);
    status_->setText(pausedText_);
}

void GraphWindow::setUnit(const QString& unit) {
    unit_ = unit;
    valueAxis_->setTitleText(unit_);
    valueAxis_->setTitleVisible(!unit_.isEmpty());
    updateReadout();
}

QString GraphWindow::channelName(int channel) const {
    return legend_[size_t(channel)]->name();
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
        const std::optional<double> held = viewport_.heldUntil();
        hoveredRecord_ = nearest && held && double(nearest->time) > *held ? std::nullopt : nearest;
        curves_->setCursor(hoveredRecord_ ? std::make_optional(double(hoveredRecord_->time))
                                          : std::nullopt);
        updateReadout();
    } catch (const sqlite::Error& error) {
        readFailed(error.reason());
    }
}

void GraphWindow::updateReadout() {
    hoverText_.clear();
    if (hoveredRecord_) {
        QStringList parts;
        // The date where the record is not from today, as on the time axis.
        const QDateTime time = QDateTime::fromSecsSinceEpoch(hoveredRecord_->time);
        parts << time.toString(time.date() == QDate::currentDate()
                                   ? QStringLiteral("HH:mm:ss")
                                   : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QString unit = unit_.isEmpty() ? QString() : QChar(0x202F) + unit_;
        for (int k = 0; k < 8; ++k) {
            const double value = hoveredRecord_->temps[size_t(k)];
            parts << QStringLiteral("%1 %2%3").arg(channelName(k), readingText(value),
                                                   std::isnan(value) ? QString() : unit);
        }
        hoverText_ = parts.join(QStringLiteral("  "));
    }
    readout_->setText(hoverText_);
    // The readings take the whole line while they are shown; the news comes back after.
    status_->setVisible(hoverText_.isEmpty());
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
