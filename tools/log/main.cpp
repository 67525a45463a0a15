#include "settings/StationFiles.h"
#include "tools/log/CommandLine.h"
#include "tools/log/LogCommands.h"

#include <QCoreApplication>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

std::atomic<bool> interrupted{false};

extern "C" void onInterrupt(int) {
    interrupted.store(true);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();

    const ParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.help.isEmpty()) {
        std::fputs(parsed.help.toLocal8Bit().constData(), stdout);
        return LogTool::done;
    }
    if (!parsed.invocation) {
        std::fprintf(stderr, "calvenor-log: %s\nTry 'calvenor-log --help'.\n",
                     parsed.error.toLocal8Bit().constData());
        return LogTool::usage;
    }

    // An interrupt ends a run at its next step, so that no half-written file is left.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    LogTool tool;
    tool.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    tool.stop = &interrupted;
    tool.defaultStore = StationFiles::forThisProgram().store;
    return tool.run(*parsed.invocation);
}
