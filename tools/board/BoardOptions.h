#pragma once

#include "tools/board/Faults.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the board was asked to do on its command line.
struct BoardOptions {
    std::string device;   // the line to use; empty opens a new pseudo-terminal
    double rate = 1.0;    // frames a second
    bool stream = false;  // frames back to back instead of at rate
    bool unpaced = false; // characters as fast as the line takes them, not at 960 a second
    std::optional<uint32_t> seed;
    int64_t frames = 0;  // close the line after this many frames; 0 runs until stopped
    double linger = 1.0; // seconds the line stays open after the last frame
    std::string logPath; // each frame sent, one a line
    FaultPlan faults;
};

struct ParsedOptions {
    std::optional<BoardOptions> options; // set when the board should run
    bool help = false;
    std::string error; // set when the command line is wrong
};

ParsedOptions parseBoardOptions(const std::vector<std::string>& arguments);
std::string boardUsage();
