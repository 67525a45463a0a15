#pragma once

#include <chrono>
#include <vector>

// How long a second of the station's waits lasts: a second in the program, a few
// milliseconds in tests, which so go through minutes of retries in a moment. What the
// operator is told about time (a port back after 42 s) is read off the real clock.
class TimeUnit {
public:
    constexpr TimeUnit() = default;
    // One second lasts `second` of real time.
    constexpr explicit TimeUnit(std::chrono::milliseconds second)
        : second_(second) {}

    constexpr std::chrono::milliseconds second() const { return second_; }
    // The real time that `span` lasts in this unit.
    constexpr std::chrono::milliseconds of(std::chrono::milliseconds span) const {
        return std::chrono::milliseconds(span.count() * second_.count() / 1000);
    }

private:
    std::chrono::milliseconds second_ = std::chrono::seconds(1);
};

// When to try again after a failure: a table of the waits before the first attempt, the
// second and so on, the last of them repeated for as long as the attempts go on. The
// waits are in seconds of a TimeUnit.
class RetrySchedule {
public:
    using Wait = std::chrono::milliseconds;

    // At least one wait.
    explicit RetrySchedule(std::vector<Wait> waits);
    // `count` waits of `quick`, then `slow` ones.
    static RetrySchedule quickThenSlow(int count, Wait quick, Wait slow);
    // `first`, doubled at each further attempt up to `last`.
    static RetrySchedule doubling(Wait first, Wait last);

    // The wait before attempt `n`, counted from 1.
    Wait wait(int n) const;
    // When attempt `n` comes, counted from the failure that began the attempts: the sum of
    // the waits up to it.
    Wait at(int n) const;

    const std::vector<Wait>& waits() const { return waits_; }

private:
    std::vector<Wait> waits_;
};
