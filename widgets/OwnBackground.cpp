/*
 * The widget's WA_OpaquePaintEvent attribute carries the decision: follow() sets it from the
 * palette, and fill() reads it back at paint time.
 */
#include "widgets/OwnBackground.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace OwnBackground {

void follow(QWidget& control, const QEvent& event) {
    if (event.type() != QEvent::Polish && event.type() != QEvent::PaletteChange)
        return;
    // A translucent brush turns the attribute off, because what lies behind must then be painted
    // first.
    control.setAttribute(Qt::WA_OpaquePaintEvent,
                         control.autoFillBackground() &&
                             control.palette().brush(control.backgroundRole()).isOpaque());
}

void fill(QPainter& painter, const QWidget& control, const QRect& area) {
    if (control.testAttribute(Qt::WA_OpaquePaintEvent))
        painter.fillRect(area, control.palette().brush(control.backgroundRole()));
}

} // namespace OwnBackground
