#include "link/Reconnector.h"

#include <algorithm>

namespace {

// Every second while a short interruption (a board rebooting, a cable reseated) is
// likely, then every five seconds for as long as it takes.
constexpr int quickAttempts = 10;
constexpr double quickInterval = 1.0;
constexpr double slowInterval = 5.0;

} // namespace

Reconnector::Reconnector(Attempt attempt, std::chrono::milliseconds second, QObject* parent)
    : QObject(parent)
    , attempt_(std::move(attempt))
    , second_(second) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &Reconnector::attemptNow);
}

double Reconnector::attemptAt(int n) {
    if (n <= quickAttempts)
        return n * quickInterval;
    return quickAttempts * quickInterval + (n - quickAttempts) * slowInterval;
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
    const auto due =
        std::chrono::milliseconds(qint64(attemptAt(attempts_ + 1) * double(second_.count())));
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
