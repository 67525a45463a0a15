#pragma once

#include <QtGlobal>
#include <array>
#include <cstdint>

class HeaterOutput;
class StationModel;

// The alarm and heater pass, run once for every received character. For each channel in
// turn it judges the reading against the low/high band for the alarm lamp, then decides
// the heater against the set point and sends its command letter to the board: heater on
// below the set point, off above it, nothing at it. The letters of a pass go out in
// channel order, in one write.
//
// Commands repeat on every pass, so the board would be sent up to eight letters for each
// letter it sends. A pass whose letters would overfill the line's send queue holds them
// all back instead of queueing them: the next pass with room sends the current commands
// again. The queue, and the age of the commands in it, stay bounded, and a pass goes out
// whole, so a busy line serves every channel, not only the first ones.
class ChannelSupervisor {
public:
    static constexpr int maxLettersPerPass = 8;

    ChannelSupervisor(StationModel& model, HeaterOutput& output);

    void supervise();

    // Command letters not queued because the send queue had no room for their pass.
    quint64 heldBack() const { return heldBack_; }

private:
    void decide();

    StationModel& model_;
    HeaterOutput& output_;
    quint64 heldBack_ = 0;
    // The letters the readings and settings last judged call for, in channel order;
    // judged again only when one of them changed.
    std::array<char, maxLettersPerPass> letters_{};
    int letterCount_ = 0;
    std::uint64_t judged_ = ~std::uint64_t(0);
};
