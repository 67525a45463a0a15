#pragma once

#include <cstdint>

class StationModel;

// The operator's limits and set points of each channel, integers from 0 to 100: the low
// and high limit bound the band in which the lamp is green, the set point is where the
// heater switches. The limit adjusters count 2 * chan (low) and 2 * chan + 1 (high); the
// set point adjusters count chan. The settings are not compared with each other: a low
// limit above the high limit is accepted.
class ChannelSettings {
public:
    static constexpr std::int16_t lowDefault = 7;
    static constexpr std::int16_t highDefault = 40;
    static constexpr std::int16_t setPointDefault = 25;
    static constexpr std::int16_t minimum = 0;
    static constexpr std::int16_t maximum = 100;

    explicit ChannelSettings(StationModel& model);

    // A limit adjuster moved: index 2 * chan is the low limit of channel chan, 2 * chan + 1
    // its high limit.
    void setLimit(int index, std::int16_t value);
    void setSetPoint(int chan, std::int16_t value);
    // The limit of adjuster index, as the model holds it.
    std::int16_t limit(int index) const;

    // Start-up: low 7, high 40 and set point 25 on every channel, and every heater
    // indicator on its heater-off picture.
    void setDefaults();

private:
    StationModel& model_;
};
