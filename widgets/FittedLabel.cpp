/*
 * Draws the label's text itself instead of leaving it to QLabel's painting, with one text cache
 * serving both the drawing and the font query.
 */
#include "widgets/FittedLabel.h"

#include "widgets/OwnBackground.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

QFont FittedLabel::shownFont() {
    return fittingFont(font(), text(), contentsRect().width(), texts_);
}

bool FittedLabel::event(QEvent* event) {
    OwnBackground::follow(*this, *event);
    return QLabel::event(event);
}

void FittedLabel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    OwnBackground::fill(painter, *this, event->rect());
    // Without auto-fill an invalid QColor is passed on, not a palette colour.
    const QColor paper = autoFillBackground() ? palette().color(backgroundRole()) : QColor();
    texts_.drawFitted(painter, contentsRect(), Qt::AlignLeft | Qt::AlignTop, text(), font(),
                      palette().color(QPalette::WindowText), paper);
}

void FittedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // Drops what was kept under the former font; other change events leave the cache alone.
    if (event->type() == QEvent::FontChange)
        texts_.clear();
}
