#include "tools/board/ThermalModel.h"

#include <cmath>

ChannelModel::ChannelModel(const ChannelParameters& parameters)
    : parameters_(parameters)
    , temperature_(parameters.initial) {}

double ChannelModel::equilibrium() const {
    const double heating = heaterOn_ ? parameters_.heatRate / parameters_.lossRate : 0.0;
    return parameters_.ambient + heating;
}

void ChannelModel::advance(double seconds) {
    const double target = equilibrium();
    temperature_ = target + (temperature_ - target) * std::exp(-parameters_.lossRate * seconds);
}

// Every channel starts near its room temperature, below the usual set points, and its
// heater can lift it well above them.
BoardModel::BoardModel(uint32_t seed)
    : random_(seed) {
    std::uniform_real_distribution<double> ambient(19.0, 23.0);
    std::uniform_real_distribution<double> heatRate(1.5, 2.5);
    std::uniform_real_distribution<double> lossRate(0.08, 0.12);
    std::uniform_real_distribution<double> start(-1.0, 1.0);
    for (ChannelModel& channel : channels_) {
        ChannelParameters p;
        p.ambient = ambient(random_);
        p.heatRate = heatRate(random_);
        p.lossRate = lossRate(random_);
        p.initial = p.ambient + start(random_);
        channel = ChannelModel(p);
    }
}

void BoardModel::advance(double seconds) {
    for (ChannelModel& channel : channels_)
        channel.advance(seconds);
}

std::array<double, BoardModel::channelCount> BoardModel::readings() {
    std::array<double, channelCount> values{};
    for (int i = 0; i < channelCount; ++i) {
        std::normal_distribution<double> noise(0.0, channels_[i].parameters().noise);
        values[i] = channels_[i].temperature() + noise(random_);
    }
    return values;
}
