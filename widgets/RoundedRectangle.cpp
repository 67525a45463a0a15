#include "widgets/RoundedRectangle.h"

#include <QPainter>
#include <algorithm>

RoundedRectangle::RoundedRectangle(const QRect& geometry, const QColor& fill, const QColor& border,
                                   QWidget* parent)
    : QWidget(parent)
    , fill_(fill)
    , border_(border) {
    setGeometry(geometry);
}

void RoundedRectangle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(border_, 1));
    painter.setBrush(fill_);
    // Half a pixel in from every edge keeps the whole border line inside the shape.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = std::min(outline.width(), outline.height()) / 2;
    painter.drawRoundedRect(outline, radius, radius);
}
