#pragma once

#include "recordfile/LocalTime.h"
#include "tools/log/CommandLine.h"

#include <atomic>
#include <cstdio>

// Runs one command of calvenor-log and returns its exit status: 0 done, 1 failed or
// findings, 2 the command line is wrong (a time that does not read), 128 and the signal's
// number when a signal ended the run (130 for Ctrl-C, 143 for SIGTERM).
//
// Messages go to err, one style for all: "calvenor-log: " and a sentence that starts in
// lower case and ends without a full stop. What libraries print on standard error while
// they work (libxlsxwriter's "[ERROR]" lines, which name its temporary files) is kept
// from the user when err is a stream of its own; the failure is told once, in our words.
struct LogTool {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool errIsTerminal = false;             // progress is drawn on err only then
    const std::atomic<int>* stop = nullptr; // a signal's number on an interrupt: the run stops
    LocalTime local{QTimeZone::systemTimeZone()};
    QString defaultStore;    // brel.mdb next to the program
    QString defaultSettings; // the settings file that goes with it

    int run(const Invocation& invocation) const;

    static constexpr int done = 0;
    static constexpr int failed = 1;
    static constexpr int usage = 2;
    static constexpr int signalled = 128; // and the signal's number
};
