#pragma once

#include <optional>
#include <utility>

// The time range the chart shows, in seconds since the epoch. It follows the newest
// record (live) until the operator zooms or pans; a range button or Live follows again.
class TrendViewport {
public:
    static constexpr double defaultSpan = 600; // the last 10 minutes
    static constexpr double shortestSpan = 10;
    static constexpr double longestSpan = 20.0 * 365 * 86400;

    double t0() const { return t0_; }
    double t1() const { return t1_; }
    double span() const { return t1_ - t0_; }
    bool live() const { return live_; }
    bool showingAll() const { return all_ && live_; }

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

private:
    void follow();

    double t0_ = -defaultSpan;
    double t1_ = 0;
    double span_ = defaultSpan; // what a live range shows
    bool live_ = true;
    bool all_ = false;
    std::optional<std::pair<double, double>> extent_;
    double now_ = 0;
};
