#include "widgets/BandedStyle.h"

#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QStyleOptionComplex>

BandedStyle::BandedStyle(QStyle* base)
    : QProxyStyle(base) {}

void BandedStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     QPainter* painter, const QWidget* widget) const {
    const QRect area = option->rect;
    const QTransform& transform = painter->transform();
    if (control != CC_ScrollBar || area.height() <= bandRows ||
        transform.type() > QTransform::TxTranslate) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Each band is drawn into an image of its own height, so that no fill can be taller,
    // whatever clip the base style sets itself, and the image is put in place. The base
    // style fills the whole of a scroll bar first, so the band is opaque and the pixels
    // are those it would have drawn in place.
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1;
    // Only the bands that show are drawn: those in the painter's clip and, in a widget's
    // paint event, in the region being painted, which the engine keeps as its system clip
    // in device pixels.
    QRectF clip = painter->hasClipping() ? painter->clipBoundingRect() : QRectF(area);
    if (const QPaintEngine* engine = painter->paintEngine();
        engine != nullptr && !engine->systemClip().isEmpty())
        clip &= painter->deviceTransform().inverted().mapRect(
            QRectF(engine->systemClip().boundingRect()));
    for (int top = area.top(); top <= area.bottom(); top += bandRows) {
        const QRect band(area.left(), top, area.width(),
                         std::min(bandRows, area.bottom() - top + 1));
        if (!clip.intersects(band))
            continue;
        const QSize pixels = (QSizeF(band.size()) * ratio).toSize();
        if (band_.size() != pixels || band_.devicePixelRatioF() != ratio) {
            band_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            band_.setDevicePixelRatio(ratio);
        }
        band_.fill(Qt::transparent);
        {
            QPainter into(&band_);
            into.setRenderHints(painter->renderHints());
            into.translate(-band.topLeft());
            QProxyStyle::drawComplexControl(control, option, &into, widget);
        }
        painter->drawImage(band.topLeft(), band_);
    }
}
