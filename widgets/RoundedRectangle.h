#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>

// A rounded rectangle shape with a solid fill and a one-pixel border drawn inside it.
// Outside the rounded corners the container shows through.
class RoundedRectangle : public QWidget {
public:
    RoundedRectangle(const QRect& geometry, const QColor& fill, const QColor& border,
                     QWidget* parent);

    QColor fillColour() const { return fill_; }
    QColor borderColour() const { return border_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    QColor border_;
};
