/*
 * Joins the thermal model, the fault plan and the command tally. Each nextFrame() first advances
 * the model by the time the previous frame stood for, 0 before the first one, so heaters switched
 * by receive() act from the following advance on.
 */
#include "tools/board/Board.h"

#include "tools/board/FrameEncoder.h"
#include "tools/board/LinePacer.h"

Board::Board(const BoardOptions& options, uint32_t seed)
    : model_(seed)
    , faults_(options.faults)
    , framePeriod_(1.0 / options.rate)
    , stream_(options.stream)
    , frameLimit_(options.frames) {}

std::string Board::nextFrame() {
    // The heaters stood as the station last commanded them for the whole time since the
    // previous frame.
    model_.advance(sinceLastFrame_);
    // Raised before encoding because faults are looked up by frame numbers that start at 1.
    ++framesMade_;
    const std::string frame =
        FrameEncoder::encode(model_.readings(), faults_.forFrame(framesMade_), model_.random());
    sinceLastFrame_ = stream_ ? LinePacer::lineTime(int64_t(frame.size())) : framePeriod_;
    return frame;
}

void Board::receive(std::string_view bytes) {
    for (char byte : bytes) {
        tally_.count(byte);
        if (const auto command = HeaterCommand::decode(byte))
            model_.setHeater(command->channel, command->on);
    }
}
