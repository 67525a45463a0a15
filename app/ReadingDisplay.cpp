/*
 * Paints a label's text in a font size worked out afresh at each paint, so nothing is cached.
 */
#include "app/ReadingDisplay.h"

#include <QFontMetricsF>
#include <QPainter>

QFont ReadingDisplay::shownFont() const {
    QFont shown = font();
    const qreal room = contentsRect().width();
    for (int attempt = 0; attempt < 4; ++attempt) {
        const qreal needed = QFontMetricsF(shown).horizontalAdvance(text());
        if (needed <= room || shown.pointSizeF() <= 1)
            break;
        // Width need not follow size exactly, hence the 2% margin and the repeats: 20 pt, 100 wide
        // in a room of 50, becomes 9.8 pt.
        shown.setPointSizeF(std::max(1.0, shown.pointSizeF() * room / needed * 0.98));
    }
    return shown;
}

void ReadingDisplay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(shownFont());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), int(alignment()), text());
}
