#pragma once

#include <cstdint>

// The window-level indices of the alarm and heater pass. The pass leaves them at the
// last channel it judged (8, 14, 15); start-up reuses loIdx as its loop counter.
struct ChannelIndices {
    int16_t chan = 0;  // channel of the current step
    uint8_t loIdx = 0; // chan * 2: low-limit adjuster, base of the heater-on letter
    int16_t hiIdx = 0; // loIdx + 1: high-limit adjuster, base of the heater-off letter
};
