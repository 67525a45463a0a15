#include "supervision/ChannelSupervisor.h"

#include "link/SerialPort.h"
#include "supervision/AlarmLamp.h"
#include "protocol/ChannelDecision.h"
#include "protocol/NumericValue.h"
#include "supervision/PictureBox.h"

#include <QLabel>
#include <QScrollBar>

ChannelSupervisor::ChannelSupervisor(const Controls& controls, SerialPort& port,
                                     ChannelIndices& indices)
    : c_(controls)
    , port_(port)
    , indices_(indices)
    , inBand_(QColor::fromRgb(inBandColour))
    , outOfBand_(QColor::fromRgb(outOfBandColour)) {
    for (size_t i = 0; i < commands_.size(); ++i)
        commands_[i] = QString(QChar(char16_t(firstCommandLetter + i)));
}

void ChannelSupervisor::superviseChannels() {
    const bool roomForPass =
        port_.outBufferCount() <= SerialPort::sendBufferSize - maxLettersPerPass;
    ChannelIndices& x = indices_;
    for (x.chan = 0; x.chan <= 7; ++x.chan) {
        const auto chan = size_t(x.chan);
        x.loIdx = uint8_t(x.chan * 2);
        x.hiIdx = int16_t(x.loIdx + 1);
        const auto low = int16_t(c_.VScroll1[x.loIdx]->value());
        const auto high = int16_t(c_.VScroll1[size_t(x.hiIdx)]->value());
        const double reading = numericValue(c_.Label1[chan]->text());

        c_.a1[chan]->setFillColor(inBand(reading, low, high) ? inBand_ : outOfBand_);

        const auto setPoint = int16_t(c_.VScroll2[chan]->value());
        const HeaterCommand command = heaterCommand(reading, setPoint);
        if (command == HeaterCommand::Hold)
            continue;
        c_.Image1[chan]->setPicture(command == HeaterCommand::On ? c_.hon->picture()
                                                                 : c_.hof->picture());
        if (roomForPass)
            port_.setOutput(commands_[size_t(commandIndex(command, x.loIdx, x.hiIdx))]);
        else
            ++heldBack_;
    }
}
