#pragma once

#include "recordfile/Progress.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

// Progress on a terminal: a bar with the count and the rate, redrawn in place at most
// ten times a second and wiped when the run ends, or the name of a step that has no count
// ("compressing ..."). Drawn only when the stream is a terminal; either way a run stops
// once `stop` holds a signal's number (an interrupt).
class TerminalProgress : public Progress {
public:
    TerminalProgress(std::FILE* stream, bool drawn, std::string what, std::string unit,
                     const std::atomic<int>& stop);

    void start(std::int64_t total) override;
    bool advance(std::int64_t done) override;
    void phase(const char* name) override;
    void finish() override;

    // The line shown for done of total after seconds (total 0: not known).
    static std::string line(const std::string& what, const std::string& unit, std::int64_t done,
                            std::int64_t total, double seconds);

private:
    using Clock = std::chrono::steady_clock;

    std::FILE* stream_;
    bool drawn_;
    std::string what_;
    std::string unit_;
    const std::atomic<int>& stop_;
    std::int64_t total_ = 0;
    Clock::time_point started_;
    Clock::time_point lastDrawn_;
    bool shown_ = false;
};
