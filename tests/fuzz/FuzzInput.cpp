/*
 * Splits a fuzzer's raw bytes into optional channel settings and the character stream.
 */
#include "FuzzInput.h"

#include <algorithm>

FuzzInput FuzzInput::parse(const std::uint8_t* data, size_t size) {
    FuzzInput input;
    size_t start = 0;
    if (size > 0 && (data[0] == settingsHeader || data[0] == slowLineHeader)) {
        input.slowLine = data[0] == slowLineHeader;
        // A short header gives fewer settings and an empty stream: size 3 gives two, the low and
        // high limits of channel 0.
        const size_t given = std::min(headerSettings, size - 1);
        for (size_t i = 0; i < given; ++i) {
            ChannelSettings& channel = input.settings[i / 3];
            int& setting = i % 3 == 0 ? channel.low : i % 3 == 1 ? channel.high : channel.setPoint;
            setting = data[1 + i] % 101;
        }
        start = 1 + given;
    }
    input.stream = QByteArray(reinterpret_cast<const char*>(data + start), qsizetype(size - start));
    return input;
}
