/*
 * Compares each reading with its channel's limits and set point in one loop, and returns the
 * lamps, heater decisions and letters with nothing kept between calls.
 */
#include "ReferencePass.h"

ExpectedPass ExpectedPass::of(const std::array<double, 8>& readings,
                              const std::array<FuzzInput::ChannelSettings, 8>& settings) {
    ExpectedPass pass;
    for (size_t chan = 0; chan < 8; ++chan) {
        const double reading = readings[chan];
        const FuzzInput::ChannelSettings& s = settings[chan];
        pass.inBand[chan] = reading >= s.low && reading <= s.high;
        if (reading < s.setPoint) {
            pass.heater[chan] = Heater::On;
            // Channel 2 adds 'e' here, or 'f' when above its set point.
            pass.letter[size_t(pass.letterCount++)] = char('a' + 2 * chan);
        } else if (reading > s.setPoint) {
            pass.heater[chan] = Heater::Off;
            pass.letter[size_t(pass.letterCount++)] = char('b' + 2 * chan);
        }
    }
    return pass;
}
