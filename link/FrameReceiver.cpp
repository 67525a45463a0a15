#include "link/FrameReceiver.h"

#include "link/SerialPort.h"
#include "model/StationModel.h"
#include "protocol/NumericValue.h"

FrameReceiver::FrameReceiver(StationModel& model, SerialPort& port, Steps steps)
    : model_(model)
    , port_(port)
    , steps_(std::move(steps)) {}

void FrameReceiver::takeCharacter() {
    if (port_.commEvent() != SerialPort::comEvReceive)
        return;
    FrameAssembler& frame = model_.frame();
    const FrameAssembler::Step step = frame.take(port_.input());
    if (step.completedValue >= 0)
        model_.setValue(step.completedValue, step.value, numericValue(step.value));
    if (step.frameComplete && steps_.logFrame)
        steps_.logFrame();
    if (steps_.superviseChannels)
        steps_.superviseChannels();
    if (step.abandoned)
        pace_.abandon();
    frame.checkFrameStart();
    pace_.take(frame.frameOn() == 1, step.frameComplete);
    port_.setAwaitedCharacters(pace_.charactersToFrameEnd());
}

void FrameReceiver::lineLost() {
    model_.frame().abandonFrame();
    pace_.abandon();
}
