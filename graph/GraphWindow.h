#pragma once

#include "graph/TimeTicks.h"
#include "graph/TrendViewport.h"
#include "model/Reports.h"
#include "settings/ChannelsSettings.h"
#include "trend/TrendSummary.h"

#include <QChartView>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>
#include <QWidget>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

class CurveLayer;
class QAreaSeries;
class QCategoryAxis;
class QLabel;
class QLineSeries;
class QPushButton;
class QValueAxis;
class StateStrip;
class StationModel;
class TransitionReader;
class TrendReader;
class TrendSummary;
struct LoggedRecord;

// The chart's view: hands the pointer's moves, clicks, drags and wheel to the window. On the
// value axis (left of the plot area) a drag, the wheel and a double click work the values;
// elsewhere the wheel works them with Ctrl held.
class TrendChartView : public QChartView {
    Q_OBJECT
public:
    using QChartView::QChartView;

signals:
    void hovered(QPointF chartPoint);
    void left();
    void clicked(QPointF chartPoint);
    void dragged(double pixels);
    void wheeled(double notches, QPointF chartPoint);
    void valuesDragged(double pixels); // positive: down
    void valuesWheeled(double notches, QPointF chartPoint);
    void valuesReset();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPointF chartPoint(const QPointF& viewPoint) const;
    bool onValueAxis(const QPointF& chartPoint) const;
    std::optional<QPointF> pressed_;
    QPointF draggedTo_;
    bool dragging_ = false;
    bool draggingValues_ = false;
};

// "Calvenor Graph": the eight readings against local time, live and over the whole log.
// It reads the record file on a connection of its own through the trend summary, and
// the channels' limits, set points and new records from the station model. Redraws are
// coalesced: however many records come, at most ten a second; while paused, new records
// redraw nothing.
class GraphWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int redrawIntervalMs = 100;

    // Throws sqlite::Error when the record file cannot be read.
    GraphWindow(const TrendSummary& summary, StationModel& model, Reports& reports,
                QWidget* parent = nullptr);
    ~GraphWindow() override;

    // Draws what the range shows, now.
    void redraw();
    // Draws soon: at once after a quiet spell, else at most ten times a second.
    void redrawSoon();

    TrendViewport& viewport() { return viewport_; }
    void showLast(double seconds);
    void showAll();
    void followLive();
    void zoom(double notches, double anchor);
    void pan(double pixels);
    // The values: zoomed around the value anchor, moved by pixels of the plot's height
    // (positive: down, showing higher values), fitted to those in view again.
    void zoomValues(double notches, double anchor);
    void panValues(double pixels);
    void autoscaleValues();
    // Holds the chart as it is while logging goes on; resume() follows the newest again.
    void pause();
    void resume();
    // A redraw is waiting for its timer.
    bool redrawPending() const { return redrawTimer_.isActive(); }

    // The unit of the readings, on the value axis and after each reading of the readout;
    // "°C" unless set, none when empty.
    void setUnit(const QString& unit);
    const QString& unit() const { return unit_; }

    // The channels' names (the legend, the strip, the readout and the CSV export's header)
    // and the unit (the values' axis and the readout).
    void setChannelNames(const ChannelNames& names);

    // Hides or shows a channel's curve; a channel shown again is chosen.
    void toggleChannel(int channel);
    bool channelShown(int channel) const;
    // The chosen channel has its band, set point and strip drawn; -1: none.
    void chooseChannel(int channel);
    int chosenChannel() const { return chosen_; }

    // What hovering at a moment shows: its nearest record's time and readings.
    void hoverAt(double time);
    QString hoverText() const;

    // The chart with its strip, as drawn.
    QImage image();
    bool savePng(const QString& path);
    void copyToClipboard();
    // Writes the records of the range shown; exported() says how it went.
    void exportCsv(const QString& path);

    QChart* chart() const { return chart_; }
    QCategoryAxis* timeAxis() const { return timeAxis_; }
    QValueAxis* valueAxis() const { return valueAxis_; }
    TrendChartView* chartView() const { return view_; }
    CurveLayer* curves() const { return curves_; }
    StateStrip* strip() const { return strip_; }
    // The plot area, in the window's coordinates.
    QRect plotArea() const;

signals:
    void closed();
    void exported(const QString& message, bool ok);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildChart();
    QWidget* buildButtons();
    void recordLogged(const LoggedRecord& record);
    void updateBand();
    void updateStrip();
    void updateLegend();
    void updateTimeAxis(double t0, double t1, int width);
    void updateValueAxis();
    void updateReadout();
    void showPaused();
    QString channelName(int channel) const;
    void clicked(QPointF chartPoint);
    void hovered(QPointF chartPoint);
    void askSavePng();
    void askExportCsv();
    void readFailed(const QString& reason);

    const TrendSummary& summary_;
    StationModel& model_;
    Reports& reports_;
    std::unique_ptr<TrendReader> reader_;
    std::unique_ptr<TransitionReader> transitions_;
    int generation_ = 0;
    TrendViewport viewport_;

    QChart* chart_ = nullptr;
    TrendChartView* view_ = nullptr;
    QCategoryAxis* timeAxis_ = nullptr;
    QValueAxis* valueAxis_ = nullptr;
    std::array<QLineSeries*, 8> legend_{};
    QLineSeries* bandLow_ = nullptr;
    QLineSeries* bandHigh_ = nullptr;
    QAreaSeries* band_ = nullptr;
    QLineSeries* setPoint_ = nullptr;
    CurveLayer* curves_ = nullptr;
    StateStrip* strip_ = nullptr;
    QWidget* chartArea_ = nullptr;
    QPushButton* live_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* autoscale_ = nullptr;
    QLabel* readout_ = nullptr;
    QLabel* status_ = nullptr;
    int chosen_ = -1;
    QString hoverText_;
    ChannelNames names_;
    std::optional<TrendRecord> hoveredRecord_;
    QString unit_ = QStringLiteral("°C");
    std::vector<TimeTick> ticksShown_;
    // What the ticks shown were worked out for: a live range that has not moved needs
    // none worked out again.
    std::tuple<double, double, TickSpace, QDate> ticksFor_;
    QHash<QString, double> labelWidths_;
    QDateTime pausedAt_;
    int loggedWhilePaused_ = 0;
    QString pausedText_;

    QTimer redrawTimer_;
    QElapsedTimer sinceRedraw_;

    std::thread exporting_;
    std::atomic<bool> stopExport_ = false;
    std::shared_ptr<bool> alive_;
};
