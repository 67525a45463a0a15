#pragma once

#include "widgets/TextCache.h"

#include <QLabel>

// A label whose text is always shown whole: when it does not fit, it is drawn in a
// smaller size of the same face, just small enough. A channel's reading display is one:
// its box is narrow for its large face, and "  100.5" cut to "  10" would read as a
// wrong temperature. Texts that come back (readings near a set point) are drawn from
// their kept layouts instead of being laid out again.
class FittedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    // The font the current text is drawn in.
    QFont shownFont();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    TextCache texts_{256};
};
