#pragma once

#include "alarms/AlarmEvent.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// How a channel stood when the alarm and heater pass judged it: its lamp red or green, the
// reading and the limits it was judged on.
struct BandJudgement {
    bool outside = false;
    double reading = 0;
    std::int16_t low = 0;
    std::int16_t high = 0;
};

// Turns what the pass judged into alarm events, channel by channel, on the times given.
//
// A channel is in alarm or not. Its reading leaving the band counts as a leaving event once
// it has stayed outside for the delay; coming back counts as a returning event once it has
// stayed inside for the delay too. The delay is the debounce both ways: a reading hovering
// at a limit gives no event while in alarm either, instead of an end and a new alarm every
// delay. With no delay each change of the lamp is an event.
//
// A leaving event names the limit the reading crossed (below the low limit: low; else
// high); the alarm keeps that limit until it ends, and its returning event names it again,
// with the limit's value at that moment (a limit moved to take the reading back in).
class AlarmJudge {
public:
    using Events = std::vector<AlarmEvent>;
    static constexpr int channelCount = 8;

    explicit AlarmJudge(std::chrono::milliseconds delay = {});

    // A change of the delay applies to the changes still waiting, counted from their start.
    void setDelay(std::chrono::milliseconds delay);
    std::chrono::milliseconds delay() const { return delay_; }

    // The channel was in alarm, or not, when the station last ran.
    void restore(int chan, const AlarmState& state);

    // The pass judged channel chan at nowMs; times come in order. Events it makes (also
    // those whose delay had passed before nowMs) are added to `events`.
    void observe(int chan, std::int64_t nowMs, const BandJudgement& judged, Events& events);
    // Time has come to nowMs: the changes whose delay has passed count.
    void advance(std::int64_t nowMs, Events& events);
    // When the next change waiting will count, if it stays; none when none waits.
    std::optional<std::int64_t> nextDeadline() const;

    const AlarmState& state(int chan) const { return channels_[std::size_t(chan)].state; }
    bool anyActive() const;

private:
    struct Pending {
        std::int64_t sinceMs = 0;
        AlarmLimit limit = AlarmLimit::High;
        BandJudgement last; // the latest judgement while it waits
    };
    struct Channel {
        AlarmState state;
        std::optional<Pending> pending;
    };

    void count(int chan, std::int64_t atMs, Events& events);
    void advanceChannel(int chan, std::int64_t nowMs, Events& events);

    std::chrono::milliseconds delay_;
    std::array<Channel, channelCount> channels_{};
};
