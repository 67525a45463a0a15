#pragma once

#include "tools/board/Faults.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The board vanishing from its line as an unplugged adapter would: after `frames` more
// frames it sends half of the next one, closes its pseudo-terminal and removes the link
// to it; `seconds` later it comes back on a new pseudo-terminal behind the same link.
// It does so `times` times in a row.
struct Vanishing {
    int64_t frames = 1;
    double seconds = 3.0;
    int64_t times = 1;
};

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
    std::string linkPath;              // a symbolic link kept to the station's side; empty for none
    std::vector<Vanishing> vanishings; // in the order they happen
};

struct ParsedOptions {
    std::optional<BoardOptions> options; // set when the board should run
    bool help = false;
    std::string error; // set when the command line is wrong
};

ParsedOptions parseBoardOptions(const std::vector<std::string>& arguments);
std::string boardUsage();
