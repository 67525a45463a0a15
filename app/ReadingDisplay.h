#pragma once

#include <QLabel>

// A channel's reading display. Its box is narrow for its large face: a reading such as
// "  100.5" would show as "  10", which reads as a wrong temperature. When the text does
// not fit, it is drawn in a smaller size of the same face, just small enough to show whole.
class ReadingDisplay : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    // The font the current text is drawn in.
    QFont shownFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
