#pragma once

#include "tools/board/Board.h"
#include "tools/board/BoardLine.h"
#include "tools/board/BoardOptions.h"
#include "tools/board/LinePacer.h"

#include <fstream>
#include <memory>
#include <string>

// Runs the board on its line: frames out on time, commands in, until a signal stops it
// or the frames asked for are sent. Waits, sending nothing, while the station's side is
// not open, and starts again when it is reopened.
class BoardRunner {
public:
    BoardRunner(const BoardOptions& options, uint32_t seed, std::unique_ptr<BoardLine> line,
                int stopSignals);

    // Returns once stopped; the counts are then final. Throws when the frame log cannot
    // be written, since a log with frames missing would mislead whoever compares it.
    void run();
    const std::string& stationSide() const { return line_->stationSide(); }
    int64_t framesSent() const { return framesSent_; }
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
};
