/*
 * Turns adjuster numbers into a channel and a limit and passes values to and from the model, which
 * holds them; a number out of range throws before the model is touched.
 */
#include "supervision/ChannelSettings.h"

#include "model/StationModel.h"

#include <stdexcept>

ChannelSettings::ChannelSettings(StationModel& model)
    : model_(model) {}

void ChannelSettings::setLimit(int index, std::int16_t value) {
    // Tested before dividing: -1 / 2 is 0, so -1 would reach channel 0.
    if (index < 0 || index >= 2 * StationModel::channelCount)
        throw std::out_of_range("limit adjusters count 0 to 15");
    // Adjuster 5 is odd, so it sets the high limit of channel 2.
    if (index % 2 == 0)
        model_.setLow(index / 2, value);
    else
        model_.setHigh(index / 2, value);
}

void ChannelSettings::setSetPoint(int chan, std::int16_t value) {
    if (chan < 0 || chan >= StationModel::channelCount)
        throw std::out_of_range("set point adjusters count 0 to 7");
    model_.setSetPoint(chan, value);
}

std::int16_t ChannelSettings::limit(int index) const {
    if (index < 0 || index >= 2 * StationModel::channelCount)
        throw std::out_of_range("limit adjusters count 0 to 15");
    const ChannelState& channel = model_.channel(index / 2);
    return index % 2 == 0 ? channel.low : channel.high;
}

void ChannelSettings::setDefaults() {
    for (int chan = 0; chan < StationModel::channelCount; ++chan) {
        model_.setLow(chan, lowDefault);
        model_.setHigh(chan, highDefault);
        model_.setSetPoint(chan, setPointDefault);
        model_.setHeater(chan, Heater::Off);
    }
}
