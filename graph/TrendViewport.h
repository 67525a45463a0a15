#pragma once

#include <optional>
#include <utility>

// Round ticks for values from low to high: 1, 2 or 5 times a power of ten, about five to the
// range.
double valueStep(double low, double high);
// The decimals that show every tick of a step, and no more.
int valueDecimals(double step);

// The time range the chart shows, in seconds since the epoch, and the values its height
// shows. The range follows the newest record (live) until the operator zooms or pans; a
// range button or Live follows again. Pause holds the range where it is, and leaves out
// what is logged meanwhile, until Live, a range button or resume. The values fit those in view
// (autoscale), with a little room and at round limits, until the operator zooms or moves them;
// autoscale fits them again.
class TrendViewport {
public:
    static constexpr double defaultSpan = 600; // the last 10 minutes
    static constexpr double shortestSpan = 10;
    static constexpr double longestSpan = 20.0 * 365 * 86400;
    static constexpr double shortestValueSpan = 0.01;
    static constexpr double longestValueSpan = 1e9;
    static constexpr double firstLow = 0; // the values until there are some in view
    static constexpr double firstHigh = 50;

    double t0() const { return t0_; }
    double t1() const { return t1_; }
    double span() const { return t1_ - t0_; }
    bool live() const { return live_; }
    bool showingAll() const { return all_ && live_; }
    bool paused() const { return paused_; }
    // While paused: the newest record there was when paused; what came after is not drawn.
    std::optional<double> heldUntil() const {
        return paused_ ? std::make_optional(heldUntil_) : std::nullopt;
    }

    double y0() const { return y0_; }
    double y1() const { return y1_; }
    bool autoscale() const { return autoscale_; }

    // The earliest and latest record there is (none when the log is empty); while live,
    // the range moves to end at the latest.
    void setExtent(std::optional<std::pair<double, double>> extent, double now);

    // Range buttons: the last span seconds, or everything, following the newest record.
    void showLast(double span);
    void showAll();
    // Follows the newest record again, keeping the span.
    void followLive();
    // Zooms by factor (below 1 zooms in) around the moment anchor, and stops following.
    void zoom(double factor, double anchor);
    // Moves the range by seconds (positive: later), and stops following.
    void pan(double seconds);
    // Holds the range as it is, until followed again; resume() follows again.
    void pause();
    void resume();

    // The lowest and highest value in view, if any: with autoscale, the values shown become
    // them with a little room, widened to round ticks. With none they stay as they are.
    void fitValues(std::optional<std::pair<double, double>> shown);
    // Zooms the values by factor (below 1 zooms in) around the value anchor, and stops
    // fitting them.
    void zoomValues(double factor, double anchor);
    // Moves the values by delta (positive: higher values shown), and stops fitting them.
    void panValues(double delta);
    // Fits the values in view again, at the next fitValues().
    void autoscaleValues();

private:
    void follow();

    double t0_ = -defaultSpan;
    double t1_ = 0;
    double span_ = defaultSpan; // what a live range shows
    bool live_ = true;
    bool all_ = false;
    bool paused_ = false;
    double heldUntil_ = 0;
    double y0_ = firstLow;
    double y1_ = firstHigh;
    bool autoscale_ = true;
    std::optional<std::pair<double, double>> extent_;
    double now_ = 0;
};
