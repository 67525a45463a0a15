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
