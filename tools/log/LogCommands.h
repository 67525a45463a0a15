#pragma once

#include "recordfile/LocalTime.h"
#include "tools/log/CommandLine.h"

#include <atomic>
#include <cstdio>

// Runs one command of calvenor-log and returns its exit status: 0 done, 1 failed or
// findings, 2 the command line is wrong (a time that does not read).
struct LogTool {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool errIsTerminal = false;              // progress is drawn on err only then
    const std::atomic<bool>* stop = nullptr; // set on an interrupt: the run stops cleanly
    LocalTime local{QTimeZone::systemTimeZone()};
    QString defaultStore; // brel.mdb next to the program

    int run(const Invocation& invocation) const;

    static constexpr int done = 0;
    static constexpr int failed = 1;
    static constexpr int usage = 2;
};
