/*
 * Builds the text of one frame: noise first, then the start mark, then the readings in order, each
 * formatted, padded if asked, and followed by its separators. The random generator is drawn on
 * only for noise, so a frame without garbage leaves its state as it was.
 */
#include "tools/board/FrameEncoder.h"

#include <cmath>
#include <cstdio>

namespace FrameEncoder {

std::string formatValue(double celsius) {
    // Rounded first, so that -0.04 reads "0.0" and not "-0.0".
    double tenths = std::round(celsius * 10.0);
    // Negative zero compares equal to 0.0, so this assignment drops its sign.
    if (tenths == 0.0)
        tenths = 0.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", tenths / 10.0);
    return text;
}

namespace {

std::string noise(int bytes, std::mt19937& random) {
    std::uniform_int_distribution<int> printable(' ', '~');
    std::string text;
    while (int(text.size()) < bytes) {
        const char byte = char(printable(random));
        if (byte != protocol::frameStart)
            text += byte;
    }
    return text;
}

} // namespace

std::string encode(const std::array<double, valuesPerFrame>& readings, const FrameFaults& faults,
                   std::mt19937& random) {
    std::string frame = noise(faults.garbageBytes, random);
    if (!faults.lostStart)
        frame += protocol::frameStart;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        std::string value = formatValue(readings[i]);
        if (faults.longValue.test(i))
            value.resize(longValueLength, '0');
        frame += value;
        // Without its separator a value runs into the next: 23.5 and 24.0 go out as "23.524.0".
        if (!faults.lostSeparator.test(i))
            frame += protocol::separator;
        if (faults.extraSeparator.test(i))
            frame += protocol::separator;
    }
    return frame;
}

} // namespace FrameEncoder
