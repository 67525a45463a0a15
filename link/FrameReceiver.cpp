#include "link/FrameReceiver.h"

#include "link/SerialPort.h"
#include "link/TextField.h"

#include <QLabel>

FrameReceiver::FrameReceiver(const Controls& controls, SerialPort& port, Steps steps)
    : c_(controls)
    , port_(port)
    , steps_(std::move(steps)) {}

void FrameReceiver::MSComm1_OnComm() {
    if (port_.commEvent() != SerialPort::comEvReceive)
        return;
    const QString character = port_.input();
    c_.Text3->setText(character);

    const FrameAssembler::Step step = frame_.take(character);
    c_.Text2->setText(frame_.buffer());
    if (step.completedValue >= 0)
        c_.Label1[size_t(step.completedValue)]->setText(QStringLiteral("  ") + step.value);
    if (step.frameComplete) {
        c_.Text3->clear();
        if (steps_.logFrame)
            steps_.logFrame();
    }
    if (steps_.superviseChannels)
        steps_.superviseChannels();
    frame_.checkFrameStart();
}

void FrameReceiver::lineLost() {
    frame_.abandonFrame();
    c_.Text2->clear();
}
