#pragma once

#include "tools/board/Board.h"
#include "tools/board/BoardLine.h"
#include "tools/board/BoardOptions.h"
#include "tools/board/LinePacer.h"
#include "tools/board/StableLink.h"

#include <fstream>
#include <functional>
#include <memory>
#include <string>

// Runs the board on its line: frames out on time, commands in, until a signal stops it
// or the frames asked for are sent. Waits, sending nothing, while the station's side is
// not open, and starts again when it is reopened. With a link it can vanish and come back
// on a new line behind the same path.
class BoardRunner {
public:
    // Opens the line the board comes back on; returns nothing and says why when it cannot.
    using LineOpener = std::function<std::unique_ptr<BoardLine>(std::string& error)>;

    BoardRunner(const BoardOptions& options, uint32_t seed, std::unique_ptr<BoardLine> line,
                int stopSignals, LineOpener reopen = {});

    // Returns once stopped; the counts are then final. Throws when the frame log cannot
    // be written, since a log with frames missing would mislead whoever compares it.
    void run();
    // The path the station opens: the link, or the line's own device.
    const std::string& stationSide() const { return link_ ? link_->path() : line_->stationSide(); }
    int64_t framesSent() const { return framesSent_; }
    int64_t vanished() const { return vanished_; }
    const CommandTally& tally() const { return board_.tally(); }

private:
    void stationArrived(double now);
    void stationLeft();
    void readCommands();
    void startFrameIfDue(double now);
    void sendPending(double now);
    // How long to sleep before there is something to do; -1 for no limit.
    int waitMilliseconds(double now) const;
    // Sleeps until a stop signal, the time given, or with watchLine until the station sends
    // or (wantWrite) the line has room again. True when a stop signal came.
    bool stopWhileWaiting(int milliseconds, bool watchLine, bool wantWrite);
    bool lingeredEnough(double now) const;
    // Whether the frame being started is the one to vanish in.
    bool vanishDue() const;
    void vanish(double now);
    void comeBack();

    BoardOptions options_;
    Board board_;
    std::unique_ptr<BoardLine> line_;
    LinePacer pacer_;
    std::ofstream log_;
    int stopSignals_;
    bool connected_ = false;
    std::string frame_;       // the frame being sent
    std::size_t written_ = 0; // how much of it the line has taken
    bool lineFull_ = false;
    double nextFrameAt_ = 0.0;
    double lastFrameSentAt_ = 0.0;
    int64_t framesSent_ = 0;

    std::unique_ptr<StableLink> link_;
    LineOpener reopen_;
    std::size_t vanishing_ = 0;   // the vanishing next due
    int64_t timesDone_ = 0;       // of it
    int64_t framesOnLine_ = 0;    // whole frames sent since the board came (back)
    std::size_t vanishAfter_ = 0; // bytes of frame_ to send before vanishing; 0 for none
    double vanishAt_ = 0.0;       // when the line goes, once the half frame is out; 0 for not
    bool away_ = false;
    double backAt_ = 0.0;
    int64_t vanished_ = 0;
};
