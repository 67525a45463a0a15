#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

// SQLite's locks are not fair: an append of the station that finds the file locked sleeps
// and tries again, and a tool that took the lock again at once after each of its
// transactions would keep the station out for seconds. Between its transactions a tool
// writing beside the station waits at least as long as the last one took (and 5 ms at
// the least), so the station's retries find the file free at least half of the time.
class WriterPause {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds least{5};

    // At the start of a transaction.
    void begin() { began_ = Clock::now(); }
    // After its commit, when another follows.
    void betweenTransactions() const {
        std::this_thread::sleep_for(std::max<Clock::duration>(Clock::now() - began_, least));
    }

private:
    Clock::time_point began_ = Clock::now();
};
