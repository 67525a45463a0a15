#pragma once

#include "model/RetrySchedule.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

// Opens a lost port again by itself: it tries every second for the first ten seconds
// after the loss, then every five seconds, until the port opens or it is stopped.
// Between attempts it only waits on a timer, and a failed attempt is silent: the loss
// itself is what the operator is told.
class Reconnector : public QObject {
    Q_OBJECT
public:
    // Tries to open the port; true when it is open.
    using Attempt = std::function<bool()>;

    // unit: how long a second of the schedule lasts (shorter in tests).
    explicit Reconnector(Attempt attempt, TimeUnit unit = {}, QObject* parent = nullptr);

    // The attempts' schedule, counted from the loss.
    static const RetrySchedule& schedule();

    // The port was lost just now: the attempts begin.
    void start();
    // The operator gave up, or the window closes: no attempt follows.
    void stop();
    bool active() const { return timer_.isActive(); }
    int attempts() const { return attempts_; }

signals:
    // The port is open again, this long after it was lost, in real time.
    void reconnected(std::chrono::milliseconds away);

private:
    void attemptNow();
    void scheduleNext();

    Attempt attempt_;
    TimeUnit unit_;
    QTimer timer_;
    QElapsedTimer sinceLoss_;
    int attempts_ = 0;
};
