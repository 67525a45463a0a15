#include "protocol/FrameAssembler.h"

FrameAssembler::Step FrameAssembler::take(const QString& character) {
    Step step;
    last_ = character;
    if (frameOn_ == 1) {
        if (character == QLatin1String(",")) {
            step.completedValue = valCount_;
            step.value = std::exchange(buffer_, QString());
            ++valCount_;
        } else if (!character.isEmpty()) {
            if (buffer_.size() + character.size() > valueLimit) {
                abandonFrame();
                step.abandoned = true;
                return step;
            }
            buffer_.append(character);
            step.appended = true;
        }
    }
    if (valCount_ == valuesPerFrame) {
        valCount_ = 0;
        frameOn_ = 0;
        buffer_.clear();
        last_.clear();
        step.frameComplete = true;
    }
    return step;
}

void FrameAssembler::abandonFrame() {
    frameOn_ = 0;
    valCount_ = 0;
    buffer_.clear();
}

void FrameAssembler::checkFrameStart() {
    if (last_ == QLatin1String("N"))
        frameOn_ = 1;
}
