#include "graph/TrendViewport.h"

#include <algorithm>
#include <cmath>

namespace {

// 1, 2 or 5 times a power of ten, the nearest to value.
double roundStep(double value) {
    const double power = std::pow(10, std::floor(std::log10(value)));
    const double fraction = value / power;
    return (fraction < 1.5 ? 1 : fraction < 3 ? 2 : fraction < 7 ? 5 : 10) * power;
}

} // namespace

double valueStep(double low, double high) {
    const double span = high - low;
    return roundStep(span > 0 && std::isfinite(span) ? span / 5 : 1);
}

int valueDecimals(double step) {
    return std::clamp(int(-std::floor(std::log10(step) + 1e-9)), 0, 6);
}

void TrendViewport::setExtent(std::optional<std::pair<double, double>> extent, double now) {
    extent_ = extent;
    now_ = now;
    if (live_)
        follow();
}

void TrendViewport::follow() {
    const double newest = extent_ ? extent_->second : now_;
    if (all_ && extent_) {
        const double whole = std::max(extent_->second - extent_->first, shortestSpan);
        // A little room after the newest record, so it is not drawn on the edge.
        t0_ = extent_->first;
        t1_ = extent_->first + whole * 1.02;
        return;
    }
    t1_ = newest + span_ * 0.02;
    t0_ = t1_ - span_;
}

void TrendViewport::showLast(double span) {
    paused_ = false;
    span_ = std::clamp(span, shortestSpan, longestSpan);
    all_ = false;
    live_ = true;
    follow();
}

void TrendViewport::showAll() {
    paused_ = false;
    all_ = true;
    live_ = true;
    follow();
}

void TrendViewport::followLive() {
    paused_ = false;
    if (!all_)
        span_ = std::clamp(span(), shortestSpan, longestSpan);
    live_ = true;
    follow();
}

void TrendViewport::zoom(double factor, double anchor) {
    const double span = std::clamp((t1_ - t0_) * factor, shortestSpan, longestSpan);
    const double share = t1_ > t0_ ? std::clamp((anchor - t0_) / (t1_ - t0_), 0.0, 1.0) : 0.5;
    t0_ = anchor - share * span;
    t1_ = t0_ + span;
    live_ = false;
    all_ = false;
}

void TrendViewport::pan(double seconds) {
    t0_ += seconds;
    t1_ += seconds;
    live_ = false;
    all_ = false;
}

void TrendViewport::pause() {
    if (!paused_)
        heldUntil_ = extent_ ? extent_->second : now_;
    paused_ = true;
    live_ = false;
}

void TrendViewport::resume() {
    followLive();
}

void TrendViewport::fitValues(std::optional<std::pair<double, double>> shown) {
    if (!autoscale_ || !shown)
        return;
    auto [low, high] = *shown;
    // Room above and below, at least 0.5 (half a degree), so that the noise of a steady
    // reading is not blown up to the whole height.
    const double margin = std::max((high - low) * 0.05, 0.5);
    low -= margin;
    high += margin;
    // Limits at ticks of the step that the limits themselves give: widening to a step can
    // call for a coarser one, which a second or third round settles.
    double step = valueStep(low, high);
    for (int round = 0; round < 4; ++round) {
        // A limit on a tick stays on it, however the division rounds.
        y0_ = std::floor(low / step + 1e-9) * step;
        y1_ = std::ceil(high / step - 1e-9) * step;
        const double wanted = valueStep(y0_, y1_);
        if (wanted == step)
            break;
        step = wanted;
    }
}

void TrendViewport::zoomValues(double factor, double anchor) {
    const double span = std::clamp((y1_ - y0_) * factor, shortestValueSpan, longestValueSpan);
    const double share = std::clamp((anchor - y0_) / (y1_ - y0_), 0.0, 1.0);
    y0_ = anchor - share * span;
    y1_ = y0_ + span;
    autoscale_ = false;
}

void TrendViewport::panValues(double delta) {
    y0_ += delta;
    y1_ += delta;
    autoscale_ = false;
}

void TrendViewport::autoscaleValues() {
    autoscale_ = true;
}
