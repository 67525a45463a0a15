#include "tools/board/BoardRunner.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <iostream>
#include <poll.h>
#include <stdexcept>

namespace {

// While the station's side is closed the line cannot be waited on (it reports the
// hang-up at once, every time), so the board looks again this often.
constexpr int absentPollMilliseconds = 50;
// Paced characters go a few at a time rather than waking up for every one.
constexpr double shortestPacingWait = 0.005;
// How long the half frame of a vanishing stays on the line before the line goes: long
// enough for a station on a busy machine to have read it, and the frames before it.
constexpr double halfFrameHeld = 0.5;

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

BoardRunner::BoardRunner(const BoardOptions& options, uint32_t seed,
                         std::unique_ptr<BoardLine> line, int stopSignals, LineOpener reopen)
    : options_(options)
    , board_(options, seed)
    , line_(std::move(line))
    , pacer_(options.unpaced ? 0.0 : LinePacer::lineSpeed)
    , stopSignals_(stopSignals)
    , reopen_(std::move(reopen)) {
    if (!options_.linkPath.empty()) {
        link_ = std::make_unique<StableLink>(options_.linkPath);
        link_->pointAt(line_->stationSide());
    }
    if (!options_.logPath.empty()) {
        log_.open(options_.logPath, std::ios::out | std::ios::trunc);
        if (!log_)
            throw std::runtime_error("cannot write the frame log " + options_.logPath);
    }
}

void BoardRunner::run() {
    for (;;) {
        const double now = steadySeconds();
        if (away_) {
            if (now >= backAt_) {
                comeBack();
                continue;
            }
            if (stopWhileWaiting(int(std::ceil((backAt_ - now) * 1000.0)), false, false))
                return;
            continue;
        }
        const bool present = line_->stationPresent();
        if (present && !connected_)
            stationArrived(now);
        else if (!present && connected_)
            stationLeft();
        if (!connected_) {
            if (board_.finished() && frame_.empty())
                return;
            if (stopWhileWaiting(absentPollMilliseconds, false, false))
                return;
            continue;
        }
        readCommands();
        if (frame_.empty() && board_.finished()) {
            if (lingeredEnough(now))
                return;
        } else {
            if (vanishAt_ > 0.0 && now >= vanishAt_) {
                vanish(now);
                continue;
            }
            startFrameIfDue(now);
            sendPending(now);
        }
        if (stopWhileWaiting(waitMilliseconds(steadySeconds()), true, lineFull_)) {
            // What the station sent before the stop still counts.
            readCommands();
            return;
        }
    }
}

void BoardRunner::stationArrived(double now) {
    connected_ = true;
    nextFrameAt_ = now;
    pacer_.resume(now);
    std::cerr << "calvenor-board: the station opened the line\n";
}

void BoardRunner::stationLeft() {
    connected_ = false;
    lineFull_ = false;
    // The frame goes again whole once the station is back, so every frame counted as
    // sent arrived with its "N".
    written_ = 0;
    vanishAt_ = 0.0;
    std::cerr << "calvenor-board: the station closed the line; waiting for it\n";
}

void BoardRunner::readCommands() {
    board_.receive(line_->readAvailable());
}

void BoardRunner::startFrameIfDue(double now) {
    if (!frame_.empty() || board_.finished())
        return;
    if (!options_.stream) {
        if (now < nextFrameAt_)
            return;
        // A late frame moves the schedule on rather than bunching the frames after it.
        const double period = 1.0 / options_.rate;
        nextFrameAt_ = std::max(nextFrameAt_ + period, now);
    }
    frame_ = board_.nextFrame();
    written_ = 0;
    vanishAfter_ = vanishDue() ? frame_.size() / 2 : 0;
    pacer_.resume(now);
}

bool BoardRunner::vanishDue() const {
    return vanishing_ < options_.vanishings.size() &&
           framesOnLine_ >= options_.vanishings[vanishing_].frames;
}

void BoardRunner::vanish(double now) {
    const Vanishing& v = options_.vanishings[vanishing_];
    // The half-sent frame is gone with the line: it is neither logged nor counted.
    frame_.clear();
    written_ = 0;
    vanishAfter_ = 0;
    vanishAt_ = 0.0;
    link_->remove();
    line_.reset();
    connected_ = false;
    lineFull_ = false;
    away_ = true;
    backAt_ = now + v.seconds;
    ++vanished_;
    if (++timesDone_ >= v.times) {
        ++vanishing_;
        timesDone_ = 0;
    }
    std::cerr << "calvenor-board: vanished in the middle of a frame, for " << v.seconds << " s\n";
}

void BoardRunner::comeBack() {
    std::string error;
    line_ = reopen_ ? reopen_(error) : nullptr;
    if (!line_)
        throw std::runtime_error("cannot come back on a new line: " + error);
    link_->pointAt(line_->stationSide());
    away_ = false;
    framesOnLine_ = 0;
    std::cerr << "calvenor-board: back on " << line_->stationSide() << " behind " << link_->path()
              << '\n';
}

void BoardRunner::sendPending(double now) {
    if (frame_.empty())
        return;
    const std::size_t end = vanishAfter_ > 0 ? vanishAfter_ : frame_.size();
    const std::size_t remaining = end - written_;
    if (remaining == 0)
        return;
    const auto allowed = std::size_t(std::min<int64_t>(pacer_.allowance(now), remaining));
    if (allowed == 0)
        return;
    const BoardLine::Written written =
        line_->write(std::string_view(frame_).substr(written_, allowed));
    if (written.gone) {
        stationLeft();
        return;
    }
    lineFull_ = written.bytes < allowed;
    pacer_.sent(int64_t(written.bytes));
    written_ += written.bytes;
    if (vanishAfter_ > 0 && written_ == vanishAfter_) {
        // The half frame stays on the line a moment, so the station has it before the line
        // goes: a pseudo-terminal drops what its other side has not read when it closes.
        vanishAt_ = now + halfFrameHeld;
        return;
    }
    if (written_ < frame_.size())
        return;
    ++framesSent_;
    ++framesOnLine_;
    lastFrameSentAt_ = now;
    if (log_.is_open() && !(log_ << frame_ << '\n' << std::flush))
        throw std::runtime_error("cannot write the frame log " + options_.logPath);
    frame_.clear();
    written_ = 0;
}

bool BoardRunner::lingeredEnough(double now) const {
    return now >= lastFrameSentAt_ + options_.linger;
}

int BoardRunner::waitMilliseconds(double now) const {
    double wait = -1.0;
    if (vanishAt_ > 0.0) {
        wait = std::max(0.0, vanishAt_ - now);
    } else if (!frame_.empty()) {
        if (lineFull_)
            return -1;
        wait = pacer_.wait(now);
        if (wait > 0.0)
            wait = std::max(wait, shortestPacingWait);
    } else if (board_.finished()) {
        wait = std::max(0.0, lastFrameSentAt_ + options_.linger - now);
    } else if (options_.stream) {
        wait = 0.0;
    } else {
        wait = std::max(0.0, nextFrameAt_ - now);
    }
    return int(std::ceil(wait * 1000.0));
}

bool BoardRunner::stopWhileWaiting(int milliseconds, bool watchLine, bool wantWrite) {
    std::array<pollfd, 2> watched{
        {{stopSignals_, POLLIN, 0}, {line_ ? line_->descriptor() : -1, 0, 0}}};
    if (watchLine)
        watched[1].events = short(POLLIN | (wantWrite ? POLLOUT : 0));
    const nfds_t count = watchLine ? 2 : 1;
    if (::poll(watched.data(), count, milliseconds) < 0)
        return false;
    return (watched[0].revents & POLLIN) != 0;
}
