#include "widgets/TextCache.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// How many of the text's last characters are ASCII digits.
qsizetype trailingDigits(const QString& text) {
    qsizetype count = 0;
    while (count < text.size() && text[text.size() - 1 - count].isDigit() &&
           text[text.size() - 1 - count].unicode() < 128)
        ++count;
    return count;
}

// The advance shaping gives a glyph of a font spaced by a percentage, worked out as the
// shaper does, in 64ths of a pixel.
qreal spacedAdvance(qreal advance, qreal percent) {
    if (percent == 100)
        return advance;
    const qint64 fixed = qRound64(advance * 64);
    const qint64 stretch = (qRound64((percent - 100) * 64) * fixed + 32) >> 6;
    return qreal(fixed + stretch / 100) / 64;
}

} // namespace

TextCache::Entry& TextCache::entry(const QString& text, const QFont& font) {
    Key key{text, qRound(font.pointSizeF() * 100), font.weight()};
    if (const auto found = current_.find(key); found != current_.end())
        return *found;
    Entry made;
    if (const auto old = previous_.constFind(key); old != previous_.constEnd())
        made = *old;
    else
        layOut(made, text, font);
    if (current_.size() >= capacity_) {
        previous_ = std::move(current_);
        current_ = {};
    }
    return *current_.insert(std::move(key), std::move(made));
}

// Shaping digits gives each its own advance, with nothing between them: they are placed so
// here, after the text before them, which is shaped (and kept, since it comes back).
void TextCache::layOut(Entry& made, const QString& text, const QFont& font) {
    const qsizetype digits = trailingDigits(text);
    const QString head = text.left(text.size() - digits);
    // Spacing between letters by a percentage is worked into each digit's advance as
    // shaping works it in, where no pair of the digits is kerned; other spacing, and
    // kerned digits in spaced fonts, are left to shaping.
    // Shaping spaces nothing at 0 %, as at 100 %: 0 is a font's spacing when none was set.
    const qreal spacing = font.letterSpacing() == 0 ? 100 : font.letterSpacing();
    const bool spacedByPercent =
        font.letterSpacingType() == QFont::PercentageSpacing && font.wordSpacing() == 0;
    const QRawFont& raw = digits >= 2 && spacedByPercent ? rawFont(font) : QRawFont();
    if (raw.isValid()) {
        const QList<quint32> glyphs = raw.glyphIndexesForString(text.right(digits));
        const bool everyDigitDrawn = !glyphs.contains(0);
        const QList<QPointF> advances =
            raw.advancesForGlyphIndexes(glyphs, QRawFont::KernedAdvances);
        if (everyDigitDrawn &&
            (spacing == 100 || advances == raw.advancesForGlyphIndexes(glyphs))) {
            qreal x = 0;
            if (!head.isEmpty()) {
                made.laidOut = entry(head, font).laidOut;
                x = advance(head, font);
            }
            QList<QPointF> positions;
            positions.reserve(glyphs.size());
            const qreal baseline = raw.ascent();
            for (const QPointF& step : advances) {
                positions.append(QPointF(x, baseline));
                x += spacedAdvance(step.x(), spacing);
            }
            made.digits.setRawFont(raw);
            made.digits.setGlyphIndexes(glyphs);
            made.digits.setPositions(positions);
            made.size = QSizeF(x, QFontMetricsF(font).height());
            return;
        }
    }
    made.laidOut.setText(text);
    made.laidOut.setTextFormat(Qt::PlainText);
    made.laidOut.prepare(QTransform(), font);
    made.size = made.laidOut.size();
}

qreal TextCache::advance(const QString& text, const QFont& font) {
    Entry& found = entry(text, font);
    if (found.advance < 0)
        found.advance = QFontMetricsF(font).horizontalAdvance(text);
    return found.advance;
}

const QRawFont& TextCache::rawFont(const QFont& font) {
    const Key key{QString(), qRound(font.pointSizeF() * 100), font.weight()};
    if (const auto found = rawFonts_.constFind(key); found != rawFonts_.constEnd())
        return *found;
    return *rawFonts_.insert(key, QRawFont::fromFont(font));
}

void TextCache::paint(QPainter& painter, const QPointF& topLeft, const Entry& found) {
    if (!found.laidOut.text().isEmpty())
        painter.drawStaticText(topLeft, found.laidOut);
    if (!found.digits.isEmpty())
        painter.drawGlyphRun(topLeft, found.digits);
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
    if (found->size.width() > box.width()) {
        shown = fittingFont(font, text, box.width(), *this);
        found = &entry(text, shown);
    }
    const QSizeF size = found->size;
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
    const bool opaque = paper.isValid() && paper.alpha() == 255;
    if (++found.uses < 2 || !opaque) {
        const QString head = found.laidOut.text();
        if (opaque && !found.digits.isEmpty() && !head.isEmpty()) {
            // A new number after a text that comes back with every number (a record
            // count, a time's minute): that text is copied from its own drawing.
            const QGlyphRun digits = found.digits;
            draw(painter, topLeft, entry(head, font), font, ink, paper);
            painter.setPen(ink);
            painter.drawGlyphRun(topLeft, digits);
            return;
        }
        painter.setFont(font);
        painter.setPen(ink);
        paint(painter, topLeft, found);
        return;
    }
    const QSizeF size = found.size;
    QPixmap drawn(int(std::ceil(size.width() * ratio)) + 1, int(std::ceil(size.height() * ratio)));
    drawn.setDevicePixelRatio(ratio);
    drawn.fill(paper);
    {
        QPainter onto(&drawn);
        onto.setFont(font);
        onto.setPen(ink);
        paint(onto, QPointF(0, 0), found);
    }
    found.drawn = drawn;
    found.ink = ink.rgba();
    found.paper = paper.rgba();
    painter.drawPixmap(topLeft, found.drawn);
}

void TextCache::clear() {
    current_.clear();
    previous_.clear();
    rawFonts_.clear();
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
