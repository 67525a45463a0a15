#pragma once

#include "graph/TrendViewport.h"
#include "model/Reports.h"
#include "settings/ChannelsSettings.h"

#include <QChartView>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

class CurveLayer;
class QAreaSeries;
class QDateTimeAxis;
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

// The chart's view: hands the pointer's moves, clicks, drags and wheel to the window.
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

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPointF chartPoint(const QPointF& viewPoint) const;
    std::optional<QPointF> pressed_;
    double draggedTo_ = 0;
    bool dragging_ = false;
};

// "Calvenor Graph": the eight readings against local time, live and over the whole log.
// It reads the record file on a connection of its own through the trend summary, and
// the channels' limits, set points and new records from the station model. Redraws are
// coalesced: however many records come, at most ten a second.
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
    QDateTimeAxis* timeAxis_ = nullptr;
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
    QLabel* readout_ = nullptr;
    QLabel* status_ = nullptr;
    int chosen_ = -1;
    QString hoverText_;
    ChannelNames names_;

    QTimer redrawTimer_;
    QElapsedTimer sinceRedraw_;

    std::thread exporting_;
    std::atomic<bool> stopExport_ = false;
    std::shared_ptr<bool> alive_;
};
