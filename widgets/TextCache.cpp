#include "widgets/TextCache.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

TextCache::Entry& TextCache::entry(const QString& text, const QFont& font) {
    Key key{text, qRound(font.pointSizeF() * 100), font.weight()};
    if (const auto found = current_.find(key); found != current_.end())
        return *found;
    Entry made;
    if (const auto old = previous_.constFind(key); old != previous_.constEnd()) {
        made = *old;
    } else {
        made.laidOut.setText(text);
        made.laidOut.setTextFormat(Qt::PlainText);
        made.laidOut.prepare(QTransform(), font);
    }
    if (current_.size() >= capacity_) {
        previous_ = std::move(current_);
        current_ = {};
    }
    return *current_.insert(std::move(key), std::move(made));
}

const QStaticText& TextCache::text(const QString& text, const QFont& font) {
    return entry(text, font).laidOut;
}

void TextCache::draw(QPainter& painter, const QPoint& topLeft, const QString& text,
                     const QFont& font, const QColor& ink, const QColor& paper) {
    draw(painter, topLeft, entry(text, font), font, ink, paper);
}

void TextCache::drawFitted(QPainter& painter, const QRect& box, Qt::Alignment alignment,
                           const QString& text, const QFont& font, const QColor& ink,
                           const QColor& paper) {
    Entry* found = &entry(text, font);
    QFont shown = font;
    if (found->laidOut.size().width() > box.width()) {
        shown = fittingFont(font, text, box.width(), *this);
        found = &entry(text, shown);
    }
    const QSizeF size = found->laidOut.size();
    qreal x = box.left();
    if (alignment & Qt::AlignHCenter)
        x += (box.width() - size.width()) / 2;
    else if (alignment & Qt::AlignRight)
        x = box.right() + 1 - size.width();
    qreal y = box.top();
    if (alignment & Qt::AlignVCenter)
        y += (box.height() - size.height()) / 2;
    else if (alignment & Qt::AlignBottom)
        y = box.bottom() + 1 - size.height();
    draw(painter, QPoint(int(std::round(x)), int(std::round(y))), *found, shown, ink, paper);
}

void TextCache::draw(QPainter& painter, const QPoint& topLeft, Entry& found, const QFont& font,
                     const QColor& ink, const QColor& paper) {
    const qreal ratio = painter.device()->devicePixelRatioF();
    const bool fits = !found.drawn.isNull() && found.ink == ink.rgba() &&
                      found.paper == paper.rgba() && found.drawn.devicePixelRatio() == ratio;
    if (fits) {
        painter.drawPixmap(topLeft, found.drawn);
        return;
    }
    // A text seen once is drawn as it is; one that comes back is kept drawn.
    if (++found.uses < 2 || !paper.isValid() || paper.alpha() != 255) {
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawStaticText(topLeft, found.laidOut);
        return;
    }
    const QSizeF size = found.laidOut.size();
    QPixmap drawn(int(std::ceil(size.width() * ratio)) + 1, int(std::ceil(size.height() * ratio)));
    drawn.setDevicePixelRatio(ratio);
    drawn.fill(paper);
    {
        QPainter onto(&drawn);
        onto.setFont(font);
        onto.setPen(ink);
        onto.drawStaticText(QPointF(0, 0), found.laidOut);
    }
    found.drawn = drawn;
    found.ink = ink.rgba();
    found.paper = paper.rgba();
    painter.drawPixmap(topLeft, found.drawn);
}

void TextCache::clear() {
    current_.clear();
    previous_.clear();
}

QFont fittingFont(const QFont& font, const QString& text, qreal room, TextCache& cache) {
    QFont shown = font;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const qreal needed = cache.width(text, shown);
        if (needed <= room || shown.pointSizeF() <= 1)
            break;
        shown.setPointSizeF(std::max(1.0, shown.pointSizeF() * room / needed * 0.98));
    }
    return shown;
}
