/*
 * Paints a solid circle over the widget's background in the colour last given to setFillColor,
 * which schedules the repaint that shows it.
 */
#include "widgets/AlarmLamp.h"

#include "widgets/OwnBackground.h"

#include <QPaintEvent>
#include <QPainter>

AlarmLamp::AlarmLamp(QWidget* parent)
    : QWidget(parent)
    , fill_(QColor::fromRgb(startColour)) {}

void AlarmLamp::setFillColor(const QColor& colour) {
    if (colour == fill_)
        return;
    fill_ = colour;
    update();
}

bool AlarmLamp::event(QEvent* event) {
    OwnBackground::follow(*this, *event);
    return QWidget::event(event);
}

void AlarmLamp::paintEvent(QPaintEvent* event) {
    const int diameter = std::min(width(), height());
    // Half the spare length goes on each side: a 30 by 21 widget gives diameter 21 and a left edge
    // at 4.5, which integer division would cut to 4.
    const QRectF box((width() - diameter) / 2.0, (height() - diameter) / 2.0, diameter, diameter);
    QPainter painter(this);
    OwnBackground::fill(painter, *this, event->rect());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1.0));
    painter.setBrush(fill_);
    // A one-pixel pen centred half a pixel inside keeps the whole border within the box.
    painter.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
}
