#include "graph/TrendViewport.h"

#include <algorithm>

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
    span_ = std::clamp(span, shortestSpan, longestSpan);
    all_ = false;
    live_ = true;
    follow();
}

void TrendViewport::showAll() {
    all_ = true;
    live_ = true;
    follow();
}

void TrendViewport::followLive() {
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
