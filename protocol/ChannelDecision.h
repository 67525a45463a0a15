#pragma once

#include <cstdint>

// What the alarm and heater pass decides for one channel, from plain values.

// The band includes both limits; with the low limit above the high limit no reading
// is inside it.
constexpr bool inBand(double reading, int16_t low, int16_t high) {
    return !(reading < low || reading > high);
}

// An on/off thermostat without dead band: exactly at the set point nothing is commanded.
enum class HeaterCommand : uint8_t { Hold, On, Off };

constexpr HeaterCommand heaterCommand(double reading, int16_t setPoint) {
    if (reading < setPoint)
        return HeaterCommand::On;
    if (reading > setPoint)
        return HeaterCommand::Off;
    return HeaterCommand::Hold;
}

// The heater command letters are 'a' + loIdx (on) and 'a' + hiIdx (off), so channel 0
// uses a and b and channel 7 uses o and p. Returns the index of the letter after 'a',
// 0 to 15, or -1 when nothing is sent.
constexpr int commandIndex(HeaterCommand command, uint8_t loIdx, int16_t hiIdx) {
    switch (command) {
    case HeaterCommand::On:
        return loIdx;
    case HeaterCommand::Off:
        return hiIdx;
    case HeaterCommand::Hold:
        break;
    }
    return -1;
}

// The code of the first heater command letter, 'a'.
inline constexpr char16_t firstCommandLetter = 97;
