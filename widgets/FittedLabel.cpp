#include "widgets/FittedLabel.h"

#include <QEvent>
#include <QPainter>

QFont FittedLabel::shownFont() {
    return fittingFont(font(), text(), contentsRect().width(), texts_);
}

void FittedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor paper = autoFillBackground() ? palette().color(backgroundRole()) : QColor();
    texts_.drawFitted(painter, contentsRect(), Qt::AlignLeft | Qt::AlignTop, text(), font(),
                      palette().color(QPalette::WindowText), paper);
}

void FittedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        texts_.clear();
}
