#pragma once

#include <array>
#include <cstdint>
#include <random>

// One channel of the board: a body warmed by its heater and losing heat to the room.
// The temperature settles exponentially towards the room while the heater is off and
// towards room + heatRate / lossRate while it is on.
struct ChannelParameters {
    double ambient = 20.0; // room temperature, degrees Celsius
    double heatRate = 2.0; // warming by the heater, degrees Celsius a second
    double lossRate = 0.1; // fraction of the excess over the room lost a second
    double noise = 0.05;   // standard deviation of the sensor's noise, degrees Celsius
    double initial = 20.0; // temperature when the board starts
};

class ChannelModel {
public:
    explicit ChannelModel(const ChannelParameters& parameters = {});

    // Advances the body by seconds of time with the heater as it stands; the exact
    // solution of the first-order law, so a long step cannot overshoot.
    void advance(double seconds);
    void setHeater(bool on) { heaterOn_ = on; }
    bool heaterOn() const { return heaterOn_; }
    double temperature() const { return temperature_; }
    // The temperature the body settles at with the heater as it stands.
    double equilibrium() const;
    const ChannelParameters& parameters() const { return parameters_; }

private:
    ChannelParameters parameters_;
    double temperature_;
    bool heaterOn_ = false;
};

// The eight channels, each a little different, drawn from one seed so that a run can
// be repeated exactly.
class BoardModel {
public:
    static constexpr int channelCount = 8;

    explicit BoardModel(uint32_t seed);

    void advance(double seconds);
    void setHeater(int channel, bool on) { channels_.at(channel).setHeater(on); }
    const ChannelModel& channel(int channel) const { return channels_.at(channel); }
    // What the sensors read now: the temperatures with the sensors' noise.
    std::array<double, channelCount> readings();
    // The generator the board draws its noise from, shared with the fault injection.
    std::mt19937& random() { return random_; }

private:
    std::mt19937 random_;
    std::array<ChannelModel, channelCount> channels_;
};
