#pragma once

#include <QColor>
#include <QWidget>

// A channel's alarm lamp: a circle with a solid fill, its border drawn inside, as wide
// as the shorter side of its box and centred in it. An unchanged colour costs no repaint.
class AlarmLamp : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb startColour = 0x00c000;     // (0, 192, 0) until the first pass
    static constexpr QRgb inBandColour = 0x00b400;    // (0, 180, 0)
    static constexpr QRgb outOfBandColour = 0xff0000; // (255, 0, 0)

    explicit AlarmLamp(QWidget* parent = nullptr);

    void setFillColor(const QColor& colour);
    QColor fillColor() const { return fill_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
};
