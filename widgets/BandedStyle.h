#pragma once

#include <QImage>
#include <QProxyStyle>

// A style that draws tall scroll bars as its base style does, a band of rows at a time.
// Qt's raster painter hands a fill of more than about a hundred rows (the gradients of a
// scroll bar's groove and thumb) to a pool of threads and waits for them: for a scroll bar
// that is redrawn with every few records, that costs more wake-ups and locks than the
// pixels. Drawn in bands of bandRows, each fill stays on the drawing thread, with the same
// pixels.
class BandedStyle : public QProxyStyle {
    Q_OBJECT
public:
    static constexpr int bandRows = 64;

    // Takes ownership of base, as QProxyStyle does.
    explicit BandedStyle(QStyle* base);

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;

private:
    mutable QImage band_; // kept from one band and drawing to the next
};
