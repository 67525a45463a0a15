/*
 * Draws a long run's progress as one line that is rewritten in place on a stdio stream. start sets
 * the clock and the total, advance redraws from them at intervals and tells the caller whether to
 * go on, and finish wipes the line. shown_ records that text is on the terminal, so finish prints
 * nothing after a run that drew nothing.
 */
#include "tools/log/TerminalProgress.h"

#include <algorithm>

namespace {

constexpr int barWidth = 30;
constexpr auto redrawEvery = std::chrono::milliseconds(100);

} // namespace

TerminalProgress::TerminalProgress(std::FILE* stream, bool drawn, std::string what,
                                   std::string unit, const std::atomic<int>& stop)
    : stream_(stream)
    , drawn_(drawn)
    , what_(std::move(what))
    , unit_(std::move(unit))
    , stop_(stop) {}

// With 50 of 200 done the share is 0.25, so 7 of the 30 places are filled and 25% is shown. A done
// above total stops at a full bar and 100%, while the count still shows the real number.
std::string TerminalProgress::line(const std::string& what, const std::string& unit,
                                   std::int64_t done, std::int64_t total, double seconds) {
    const double rate = seconds > 0 ? double(done) / seconds : 0;
    char text[160];
    if (total > 0) {
        const double share = std::min(1.0, double(done) / double(total));
        const int filled = int(share * barWidth);
        std::string bar(std::size_t(filled), '#');
        bar.resize(barWidth, '.');
        std::snprintf(text, sizeof text, "%s [%s] %3d%% %lld/%lld %s, %.0f/s", what.c_str(),
                      bar.c_str(), int(share * 100), static_cast<long long>(done),
                      static_cast<long long>(total), unit.c_str(), rate);
    } else {
        std::snprintf(text, sizeof text, "%s %lld %s, %.0f/s", what.c_str(),
                      static_cast<long long>(done), unit.c_str(), rate);
    }
    return text;
}

void TerminalProgress::start(std::int64_t total) {
    total_ = total;
    // Setting the last drawing to now as well means a run shorter than redrawEvery shows no bar.
    started_ = lastDrawn_ = Clock::now();
}

bool TerminalProgress::advance(std::int64_t done) {
    if (drawn_) {
        const Clock::time_point now = Clock::now();
        if (now - lastDrawn_ >= redrawEvery) {
            lastDrawn_ = now;
            const double seconds = std::chrono::duration<double>(now - started_).count();
            // Carriage return, the line, and clear what is left of the old one.
            std::fprintf(stream_, "\r%s\033[K", line(what_, unit_, done, total_, seconds).c_str());
            std::fflush(stream_);
            shown_ = true;
        }
    }
    return stop_.load() == 0;
}

void TerminalProgress::phase(const char* name) {
    if (!drawn_)
        return;
    std::fprintf(stream_, "\r%s ...\033[K", name);
    std::fflush(stream_);
    shown_ = true;
}

void TerminalProgress::finish() {
    if (shown_) {
        std::fputs("\r\033[K", stream_);
        std::fflush(stream_);
        shown_ = false;
    }
}
