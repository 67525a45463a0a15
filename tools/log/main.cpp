#include "settings/StationFiles.h"
#include "tools/log/CommandLine.h"
#include "tools/log/LogCommands.h"

#include <QCoreApplication>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// The number of the signal that asked the run to end, 0 while none has.
std::atomic<int> interrupted{0};

extern "C" void onInterrupt(int signal) {
    interrupted.store(signal);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();

    const ParsedCommandLine parsed = parseCommandLine(arguments);
    if (parsed.version) {
        std::printf("calvenor-log %s\n", CALVENOR_VERSION);
        return LogTool::done;
    }
    if (!parsed.help.isEmpty()) {
        std::fputs(parsed.help.toLocal8Bit().constData(), stdout);
        return LogTool::done;
    }
    if (!parsed.invocation) {
        const QString help =
            parsed.command ? commandName(*parsed.command) + QStringLiteral(" ") : QString();
        std::fprintf(stderr, "calvenor-log: %s\nTry 'calvenor-log %s--help'.\n",
                     parsed.error.toLocal8Bit().constData(), help.toLocal8Bit().constData());
        return LogTool::usage;
    }

    // An interrupt ends a run at its next step, so that no half-written file is left.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    LogTool tool;
    // The tool's own messages and progress go to standard error through a descriptor of
    // their own, so that what libraries print there can be kept from the user.
    const int ownError = ::dup(STDERR_FILENO);
    if (ownError >= 0) {
        if (std::FILE* stream = ::fdopen(ownError, "w")) {
            std::setvbuf(stream, nullptr, _IONBF, 0);
            tool.err = stream;
        }
    }
    tool.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    tool.stop = &interrupted;
    const StationFiles files = StationFiles::forThisProgram();
    tool.defaultStore = files.store;
    tool.defaultSettings = files.settings;
    return tool.run(*parsed.invocation);
}
