#include "graph/CurveLayer.h"

#include "graph/ChannelColours.h"

#include <QChart>
#include <QPainter>
#include <cmath>

CurveLayer::CurveLayer(QChart* chart)
    : QGraphicsObject(chart)
    , chart_(chart)
    , area_(chart->plotArea()) {
    shown_.fill(true);
    setZValue(10);
    setAcceptedMouseButtons(Qt::NoButton);
}

QRectF CurveLayer::boundingRect() const {
    return area_;
}

void CurveLayer::plotAreaChanged() {
    prepareGeometryChange();
    area_ = chart_->plotArea();
    update();
}

void CurveLayer::setPicture(TrendPicture picture, double y0, double y1) {
    picture_ = std::move(picture);
    y0_ = y0;
    y1_ = y1 > y0 ? y1 : y0 + 1;
    message_.clear();
    update();
}

void CurveLayer::setShown(int channel, bool shown) {
    shown_[size_t(channel)] = shown;
    update();
}

void CurveLayer::setChosen(int channel) {
    chosen_ = channel;
    update();
}

void CurveLayer::setCursor(std::optional<double> time) {
    cursor_ = time;
    update();
}

void CurveLayer::setMessage(const QString& message) {
    message_ = message;
    update();
}

double CurveLayer::xOf(double time) const {
    const double span = picture_.t1 - picture_.t0;
    return span > 0 ? area_.left() + (time - picture_.t0) / span * area_.width() : area_.left();
}

double CurveLayer::timeAt(double x) const {
    return picture_.t0 +
           (x - area_.left()) / std::max(area_.width(), 1.0) * (picture_.t1 - picture_.t0);
}

double CurveLayer::valueAt(double y) const {
    return y0_ + (area_.bottom() - y) / std::max(area_.height(), 1.0) * (y1_ - y0_);
}

double CurveLayer::yOf(float value) const {
    return area_.bottom() - (double(value) - y0_) / (y1_ - y0_) * area_.height();
}

int CurveLayer::channelAt(const QPointF& point, double pixels) const {
    int best = -1;
    double bestDistance = pixels;
    for (const TrendColumn& column : picture_.columns) {
        const double xs = xOf(double(column.tStart));
        const double xe = xOf(double(column.tEnd));
        if (point.x() < xs - pixels || point.x() > xe + pixels)
            continue;
        for (int k = 0; k < 8; ++k) {
            if (!shown_[size_t(k)] || !std::isfinite(column.lo[size_t(k)]) ||
                !std::isfinite(column.hi[size_t(k)]))
                continue;
            const double top = yOf(column.hi[size_t(k)]);
            const double bottom = yOf(column.lo[size_t(k)]);
            const double distance =
                point.y() < top ? top - point.y() : (point.y() > bottom ? point.y() - bottom : 0);
            if (distance <= bestDistance) {
                bestDistance = distance;
                best = k;
            }
        }
    }
    return best;
}

std::vector<std::pair<int, int>> CurveLayer::covered() const {
    std::vector<std::pair<int, int>> stretches;
    for (const TrendColumn& column : picture_.columns) {
        const int from = int(std::floor(xOf(double(column.tStart)) - area_.left()));
        const int to = int(std::ceil(xOf(double(column.tEnd)) - area_.left()));
        if (!stretches.empty() && !column.breakBefore && from <= stretches.back().second + 1 &&
            from >= stretches.back().first)
            stretches.back().second = std::max(stretches.back().second, to);
        else
            stretches.emplace_back(from, to);
    }
    return stretches;
}

void CurveLayer::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    painter->save();
    painter->setClipRect(area_);
    if (!message_.isEmpty()) {
        painter->setPen(QColor(90, 90, 90));
        painter->drawText(area_, Qt::AlignCenter | Qt::TextWordWrap, message_);
    }
    std::vector<int> order;
    for (int k = 0; k < 8; ++k)
        if (shown_[size_t(k)] && k != chosen_)
            order.push_back(k);
    if (chosen_ >= 0 && shown_[size_t(chosen_)])
        order.push_back(chosen_); // on top

    // Each column is a bar from its lowest to its highest reading, a pen's width at least,
    // and a line joins it to the next column of its run. Bars and one-pixel lines are
    // what the raster engine fills fastest, however dense the columns.
    QList<QRectF> bars;
    QList<QLineF> joins;
    for (const int k : order) {
        const auto channel = size_t(k);
        const QColor colour = channelColours()[channel];
        const double half = k == chosen_ ? 1.5 : 1.0;
        bars.clear();
        joins.clear();
        bool joined = false;
        QPointF last;
        for (const TrendColumn& column : picture_.columns) {
            // A channel without a number, or with one beyond any scale, breaks its line.
            if (!std::isfinite(column.lo[channel]) || !std::isfinite(column.hi[channel])) {
                joined = false;
                continue;
            }
            const double xs = xOf(double(column.tStart));
            const double xe = std::max(xOf(double(column.tEnd)), xs);
            const double top = yOf(column.hi[channel]);
            const double bottom = yOf(column.lo[channel]);
            bars << QRectF(xs - half, top - half, xe - xs + 2 * half, bottom - top + 2 * half);
            const QPointF first(xs, (top + bottom) / 2);
            if (joined && !column.breakBefore)
                joins << QLineF(last, first);
            last = QPointF(xe, first.y());
            joined = true;
        }
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour);
        painter->drawRects(bars);
        // The joins as one-pixel lines, repeated a pixel lower to match the bars' height.
        painter->setPen(QPen(colour, 0));
        for (int offset = 0; offset < int(2 * half); ++offset) {
            painter->drawLines(joins);
            for (QLineF& join : joins)
                join.translate(0, 1);
        }
    }
    if (cursor_) {
        QPen pen(QColor(80, 80, 80), 1, Qt::DashLine);
        painter->setPen(pen);
        const double x = xOf(*cursor_);
        painter->drawLine(QPointF(x, area_.top()), QPointF(x, area_.bottom()));
    }
    painter->restore();
}
