/*
 * Keeps the time the next character is due and moves it on by the characters sent.
 */
#include "tools/board/LinePacer.h"

#include <algorithm>
#include <cmath>
#include <limits>

void LinePacer::resume(double now) {
    next_ = std::max(next_, now);
}

int64_t LinePacer::allowance(double now) const {
    if (perSecond_ <= 0.0)
        return std::numeric_limits<int64_t>::max();
    if (now < next_)
        return 0;
    // At 960 a second, 0.01 s past next_ allows 1 + 9 = 10 characters.
    return 1 + int64_t(std::floor((now - next_) * perSecond_));
}

void LinePacer::sent(int64_t characters) {
    if (perSecond_ > 0.0)
        next_ += double(characters) / perSecond_;
}

double LinePacer::wait(double now) const {
    if (perSecond_ <= 0.0)
        return 0.0;
    return std::max(0.0, next_ - now);
}
