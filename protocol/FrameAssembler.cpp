/*
 * Cuts the received characters into values: after an "N", take() gathers text until a comma ends
 * the value, and the last comma of the frame resets the state. checkFrameStart() looks at the
 * character that take() stored, so it has to run after it.
 */
#include "protocol/FrameAssembler.h"

#include <algorithm>

namespace {

// Compared as one character: the receive path asks this of every character.
bool isCharacter(const QString& text, char16_t character) {
    return text.size() == 1 && text.front() == character;
}

} // namespace

FrameAssembler::Step FrameAssembler::take(const QString& character) {
    Step step;
    // Stored before the limit is tested, so an "N" that overruns a value can still start the next
    // frame.
    last_ = character;
    if (frameOn_ == 1) {
        if (isCharacter(character, u',')) {
            step.completedValue = valCount_;
            // Copies the text out, because the buffer is reused for the next value.
            step.value = QString(buffer_.data(), bufferSize_);
            bufferSize_ = 0;
            ++valCount_;
        } else if (!character.isEmpty()) {
            // Tested before copying, so nothing is written past the buffer; exactly valueLimit
            // characters still fit.
            if (bufferSize_ + character.size() > valueLimit) {
                abandonFrame();
                step.abandoned = true;
                return step;
            }
            std::copy_n(character.constData(), character.size(), buffer_.data() + bufferSize_);
            bufferSize_ += character.size();
            step.appended = true;
        }
    }
    if (valCount_ == valuesPerFrame) {
        valCount_ = 0;
        frameOn_ = 0;
        bufferSize_ = 0;
        last_.clear();
        step.frameComplete = true;
    }
    return step;
}

void FrameAssembler::abandonFrame() {
    frameOn_ = 0;
    valCount_ = 0;
    bufferSize_ = 0;
}

void FrameAssembler::checkFrameStart() {
    if (isCharacter(last_, u'N'))
        frameOn_ = 1;
}
