#pragma once

#include "FuzzInput.h"

#include <QByteArrayView>
#include <array>

// What the alarm and heater pass must do for the channels' readings (the numbers their
// displays show), stated plainly: a lamp
// is green when the reading lies within its limits, both included; the heater is
// commanded on below the set point with letter 'a' + 2 * channel, off above it with the
// next letter, and nothing is sent at the set point.
struct ExpectedPass {
    enum class Heater { Hold, On, Off };
    std::array<bool, 8> inBand{};
    std::array<Heater, 8> heater{};
    // In channel order, one per channel not at its set point.
    QByteArrayView letters() const { return QByteArrayView(letter.data(), letterCount); }
    std::array<char, 8> letter{};
    int letterCount = 0;

    static ExpectedPass of(const std::array<double, 8>& readings,
                           const std::array<FuzzInput::ChannelSettings, 8>& settings);
};
