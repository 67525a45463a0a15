/*
 * Judges the channels when their inputs have changed, keeps the resulting letters, and queues them
 * on each pass that finds room.
 */
#include "supervision/ChannelSupervisor.h"

#include "model/HeaterOutput.h"
#include "model/StationModel.h"
#include "protocol/ChannelDecision.h"
#include "protocol/Protocol.h"

ChannelSupervisor::ChannelSupervisor(StationModel& model, HeaterOutput& output)
    : model_(model)
    , output_(output) {}

void ChannelSupervisor::supervise() {
    if (model_.passInputs() != judged_)
        decide();
    if (letterCount_ == 0)
        return;
    // Room for a full pass is asked for even when fewer letters wait: with 7 places free, 3
    // letters are held back and counted.
    if (output_.roomLeft() < maxLettersPerPass) {
        heldBack_ += quint64(letterCount_);
        return;
    }
    output_.queueLetters(letters_.data(), letterCount_);
}

void ChannelSupervisor::decide() {
    judged_ = model_.passInputs();
    letterCount_ = 0;
    for (int chan = 0; chan < StationModel::channelCount; ++chan) {
        const ChannelState& channel = model_.channel(chan);
        model_.setLamp(chan, inBand(channel.reading, channel.low, channel.high) ? Lamp::InBand
                                                                                : Lamp::OutOfBand);
        const HeaterCommand command = heaterCommand(channel.reading, channel.setPoint);
        // On Hold the heater indicator stays as it was and no letter is kept, so letterCount_ can
        // end below eight.
        if (command == HeaterCommand::Hold)
            continue;
        const bool on = command == HeaterCommand::On;
        model_.setHeater(chan, on ? Heater::On : Heater::Off);
        letters_[std::size_t(letterCount_++)] = protocol::heaterLetter(chan, on);
    }
}
