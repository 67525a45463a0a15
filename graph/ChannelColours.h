#pragma once

#include <QColor>
#include <array>

// One colour per channel, the same on the curves, the legend and the strip: distinct from
// each other, from the chart's white and greys, and from the band's tint.
inline const std::array<QColor, 8>& channelColours() {
    static const std::array<QColor, 8> colours{
        QColor(31, 119, 180),  QColor(255, 127, 14), QColor(44, 160, 44),   QColor(214, 39, 40),
        QColor(148, 103, 189), QColor(140, 86, 75),  QColor(227, 119, 194), QColor(23, 190, 207)};
    return colours;
}
