#include "ReferenceReceiver.h"

#include "protocol/FrameAssembler.h"

bool ReferenceReceiver::take(char character) {
    const QChar received = QChar::fromLatin1(character);
    last_ = QString(received);
    if (inFrame_) {
        if (character == ',') {
            displays_[size_t(valuesDone_)] = QStringLiteral("  ") + value_;
            value_.clear();
            if (++valuesDone_ == 8) {
                inFrame_ = false;
                valuesDone_ = 0;
                last_.clear();
                ++frames_;
                return true;
            }
        } else if (value_.size() == FrameAssembler::valueLimit) {
            inFrame_ = false;
            valuesDone_ = 0;
            value_.clear();
        } else {
            value_ += received;
        }
    }
    if (character == 'N')
        inFrame_ = true;
    return false;
}
