#include "link/Reconnector.h"

#include <algorithm>

Reconnector::Reconnector(Attempt attempt, TimeUnit unit, QObject* parent)
    : QObject(parent)
    , attempt_(std::move(attempt))
    , unit_(unit) {
    timer_.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; an attempt never comes before its time.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Reconnector::attemptNow);
}

// Every second while a short interruption (a board rebooting, a cable reseated) is
// likely, then every five seconds for as long as it takes.
const RetrySchedule& Reconnector::schedule() {
    using namespace std::chrono_literals;
    static const RetrySchedule everySecondThenEveryFive = RetrySchedule::quickThenSlow(10, 1s, 5s);
    return everySecondThenEveryFive;
}

void Reconnector::start() {
    attempts_ = 0;
    sinceLoss_.start();
    scheduleNext();
}

void Reconnector::stop() {
    timer_.stop();
}

void Reconnector::scheduleNext() {
    // Each attempt keeps to the schedule from the loss, however long the last one took.
    const auto due = unit_.of(schedule().at(attempts_ + 1));
    const auto waited = std::chrono::milliseconds(sinceLoss_.elapsed());
    timer_.start(std::max(due - waited, std::chrono::milliseconds(0)));
}

void Reconnector::attemptNow() {
    ++attempts_;
    if (attempt_()) {
        emit reconnected(std::chrono::milliseconds(sinceLoss_.elapsed()));
        return;
    }
    scheduleNext();
}
