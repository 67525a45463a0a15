#include "widgets/BandedStyle.h"

#include <QPainter>
#include <QStyleOptionComplex>

BandedStyle::BandedStyle(QStyle* base)
    : QProxyStyle(base) {}

void BandedStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     QPainter* painter, const QWidget* widget) const {
    const QRect area = option->rect;
    if (control != CC_ScrollBar || area.height() <= bandRows || painter->transform().isRotating() ||
        painter->transform().isScaling()) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const bool clipped = painter->hasClipping();
    const QRectF clip = clipped ? painter->clipBoundingRect() : QRectF();
    for (int top = area.top(); top <= area.bottom(); top += bandRows) {
        const QRect band(area.left(), top, area.width(),
                         std::min(bandRows, area.bottom() - top + 1));
        if (clipped && !clip.intersects(band))
            continue;
        painter->save();
        painter->setClipRect(band, clipped ? Qt::IntersectClip : Qt::ReplaceClip);
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        painter->restore();
    }
}
