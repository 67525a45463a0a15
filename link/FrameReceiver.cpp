#include "link/FrameReceiver.h"

#include "link/SerialPort.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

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
    if (step.appended) {
        c_.Text2->moveCursor(QTextCursor::End);
        c_.Text2->insertPlainText(character);
    } else if (step.completedValue >= 0 || step.abandoned) {
        c_.Text2->clear();
    }
    if (step.completedValue >= 0)
        c_.Label1[size_t(step.completedValue)]->setText(QStringLiteral("  ") + step.value);
    if (step.frameComplete) {
        c_.Text2->clear();
        c_.Text3->clear();
        if (steps_.logFrame)
            steps_.logFrame();
    }
    if (steps_.superviseChannels)
        steps_.superviseChannels();
    frame_.checkFrameStart();
}
