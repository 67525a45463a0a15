/*
 * Builds tables of waits and reads them by attempt number, the last entry standing in for attempts
 * past the end. Both factories append that entry themselves, so their tables always pass the
 * constructor's check for emptiness.
 */
#include "model/RetrySchedule.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

RetrySchedule::RetrySchedule(std::vector<Wait> waits)
    : waits_(std::move(waits)) {
    if (waits_.empty())
        throw std::invalid_argument("a retry schedule needs at least one wait");
}

RetrySchedule RetrySchedule::quickThenSlow(int count, Wait quick, Wait slow) {
    std::vector<Wait> waits(std::size_t(std::max(count, 0)), quick);
    waits.push_back(slow);
    return RetrySchedule(std::move(waits));
}

RetrySchedule RetrySchedule::doubling(Wait first, Wait last) {
    std::vector<Wait> waits;
    // Zero or less would never reach the last wait by doubling, so such a start is left out. From
    // 1 s up to 5 s the table is 1, 2, 4, 5.
    for (Wait wait = first; wait > Wait::zero() && wait < last; wait *= 2)
        waits.push_back(wait);
    waits.push_back(last);
    return RetrySchedule(std::move(waits));
}

RetrySchedule::Wait RetrySchedule::wait(int n) const {
    const auto index = std::size_t(std::max(n, 1) - 1);
    return index < waits_.size() ? waits_[index] : waits_.back();
}

RetrySchedule::Wait RetrySchedule::at(int n) const {
    const auto listed = std::min(std::size_t(std::max(n, 0)), waits_.size());
    const Wait sum =
        std::accumulate(waits_.begin(), waits_.begin() + std::ptrdiff_t(listed), Wait::zero());
    // Attempts past the table add the last wait: with 1, 2, 5 s, attempt 5 comes at 8 + 5 * 2 = 18
    // s.
    return sum + waits_.back() * (std::max(n, 0) - std::ptrdiff_t(listed));
}
