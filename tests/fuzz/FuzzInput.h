#pragma once

#include <QByteArray>
#include <array>
#include <cstddef>
#include <cstdint>

// A fuzz input: what the board sends, and optionally the operator's settings first.
//
// A first byte of 0x01 or 0x02 is a settings header: the next 24 bytes give, for channel
// 0 to 7 in turn, the low limit, the high limit and the set point, each taken modulo 101
// (the adjusters' range is 0 to 100); a header cut short leaves the rest at the start-up
// defaults. 0x02 also makes the line slow: the board takes fewer command letters per
// received character than the pass can send, so the send buffer fills and passes are
// held back. Any other first byte starts the stream itself, with the defaults and a
// line that takes every letter at once.
struct FuzzInput {
    struct ChannelSettings {
        int low = 7;
        int high = 40;
        int setPoint = 25;
    };
    static constexpr std::uint8_t settingsHeader = 0x01;
    static constexpr std::uint8_t slowLineHeader = 0x02;
    static constexpr size_t headerSettings = 24;
    // Letters the slow line takes from the send buffer after each received character.
    static constexpr int slowLineDrain = 7;

    std::array<ChannelSettings, 8> settings{};
    bool slowLine = false;
    QByteArray stream;

    static FuzzInput parse(const std::uint8_t* data, size_t size);
};
