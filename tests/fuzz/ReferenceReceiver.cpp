/*
 * Runs a small state machine, one character per call, that splits a frame into display texts.
 */
#include "ReferenceReceiver.h"

#include "protocol/FrameAssembler.h"

bool ReferenceReceiver::take(char character) {
    const QChar received = QChar::fromLatin1(character);
    last_ = received;
    hasLast_ = true;
    if (inFrame_) {
        if (character == ',') {
            displays_[size_t(valuesDone_)] = QStringLiteral("  ") + value_;
            value_.truncate(0);
            if (++valuesDone_ == 8) {
                inFrame_ = false;
                valuesDone_ = 0;
                hasLast_ = false;
                ++frames_;
                return true;
            }
        } else if (value_.size() == FrameAssembler::valueLimit) {
            inFrame_ = false;
            valuesDone_ = 0;
            value_.truncate(0);
        } else {
            value_ += received;
        }
    }
    // Tested last, so an N inside a frame also joins the value, and an N that overruns the limit
    // drops its frame and starts a new one.
    if (character == 'N')
        inFrame_ = true;
    return false;
}
