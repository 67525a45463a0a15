/*
 * Counts the characters of the frame in progress against the length of the last whole one.
 */
#include "protocol/FramePace.h"

#include <algorithm>

void FramePace::take(bool inFrame, bool frameComplete) {
    if (frameComplete) {
        lastLength_ = sinceStart_ + 1;
        sinceStart_ = 0;
    } else if (inFrame) {
        ++sinceStart_;
    } else {
        sinceStart_ = 0;
    }
}

void FramePace::abandon() {
    sinceStart_ = 0;
}

int FramePace::charactersToFrameEnd() const {
    if (lastLength_ < 0)
        return -1;
    // After a frame of 40, 10 characters taken leave 30, and 45 taken give 1.
    return sinceStart_ == 0 ? lastLength_ : std::max(1, lastLength_ - sinceStart_);
}
