#pragma once

#include "tools/board/BoardOptions.h"
#include "tools/board/HeaterCommands.h"
#include "tools/board/ThermalModel.h"

#include <cstdint>
#include <string>
#include <string_view>

// The board without its line: makes the frames, with the damage asked for, and obeys
// the heater commands it receives.
class Board {
public:
    Board(const BoardOptions& options, uint32_t seed);

    // The bytes of the next frame. The model first advances by the time the previous frame
    // stood for: one frame period, or when streaming the time its characters took on the
    // line.
    std::string nextFrame();
    // Bytes from the station: each heater letter switches its channel's heater; every
    // byte is counted.
    void receive(std::string_view bytes);

    // Frames made so far; the next frame is number framesMade() + 1.
    int64_t framesMade() const { return framesMade_; }
    // True once the number of frames asked for is made; never without such a limit.
    bool finished() const { return frameLimit_ > 0 && framesMade_ >= frameLimit_; }
    const CommandTally& tally() const { return tally_; }
    const BoardModel& model() const { return model_; }

private:
    BoardModel model_;
    FaultPlan faults_;
    CommandTally tally_;
    double framePeriod_;
    bool stream_;
    int64_t frameLimit_;
    int64_t framesMade_ = 0;
    double sinceLastFrame_ = 0.0;
};
