#pragma once

#include "trend/TrendReader.h"

#include <QGraphicsObject>
#include <QString>
#include <array>
#include <optional>
#include <utility>
#include <vector>

class QChart;

// The eight curves, drawn over the chart's plot area from one column per pixel: each
// column a stroke from its lowest to its highest reading, joined to the next unless the
// line breaks there (a gap, a clock set back). The chart itself keeps the axes, the
// grid, the legend, the band and the set point.
class CurveLayer : public QGraphicsObject {
    Q_OBJECT
public:
    explicit CurveLayer(QChart* chart);

    // The picture and the value range of the plot area's height.
    void setPicture(TrendPicture picture, double y0, double y1);
    const TrendPicture& picture() const { return picture_; }
    void setShown(int channel, bool shown);
    bool shown(int channel) const { return shown_[size_t(channel)]; }
    void setChosen(int channel); // -1: none
    // A vertical line at the moment hovered, if any.
    void setCursor(std::optional<double> time);
    // Shown in the plot area's middle when there is nothing to draw.
    void setMessage(const QString& message);

    double xOf(double time) const;
    double timeAt(double x) const;
    double valueAt(double y) const;
    // The channel whose curve passes within pixels of a point of the chart, or -1.
    int channelAt(const QPointF& point, double pixels = 6) const;
    // The stretches of the plot area's width (from its left edge) that hold records.
    std::vector<std::pair<int, int>> covered() const;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    void plotAreaChanged();

private:
    double yOf(float value) const;

    QChart* chart_;
    QRectF area_;
    TrendPicture picture_;
    double y0_ = 0;
    double y1_ = 1;
    std::array<bool, 8> shown_;
    int chosen_ = -1;
    std::optional<double> cursor_;
    QString message_;
};
