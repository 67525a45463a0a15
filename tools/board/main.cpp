#include "tools/board/BoardLine.h"
#include "tools/board/BoardOptions.h"
#include "tools/board/BoardRunner.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <random>
#include <sstream>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// SIGINT, SIGTERM and SIGHUP end the run in order, with the counts printed, so they are
// taken as readable events instead of interrupting the board.
class StopSignals {
public:
    StopSignals() {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGHUP);
        sigprocmask(SIG_BLOCK, &stops, nullptr);
        fd_ = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~StopSignals() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

std::string describeRate(const BoardOptions& options) {
    std::ostringstream text;
    if (options.stream)
        text << "frames back to back";
    else
        text << options.rate << " frame(s) a second";
    if (options.unpaced)
        text << ", unpaced";
    return text.str();
}

} // namespace

int main(int argc, char* argv[]) {
    const ParsedOptions parsed = parseBoardOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.help) {
        std::cout << boardUsage();
        return 0;
    }
    if (!parsed.options) {
        std::cerr << "calvenor-board: " << parsed.error << '\n';
        return 2;
    }
    const BoardOptions& options = *parsed.options;
    // The counts at the end must not be lost to a reader that has gone away.
    std::signal(SIGPIPE, SIG_IGN);
    const StopSignals stops;
    if (stops.descriptor() < 0) {
        std::perror("calvenor-board: cannot watch for signals");
        return 1;
    }

    std::string error;
    std::unique_ptr<BoardLine> line = options.device.empty()
                                          ? BoardLine::openPseudoTerminal(error)
                                          : BoardLine::openDevice(options.device, error);
    if (!line) {
        std::cerr << "calvenor-board: " << error << '\n';
        return 1;
    }
    const uint32_t seed = options.seed.value_or(std::random_device()());
    try {
        BoardRunner runner(options, seed, std::move(line), stops.descriptor(),
                           &BoardLine::openPseudoTerminal);
        // A script reads the device from the first line, so it goes out at once.
        std::cout << runner.stationSide() << std::endl;
        std::cerr << "calvenor-board: station's side " << runner.stationSide() << ", "
                  << describeRate(options) << ", seed " << seed << '\n';
        runner.run();
        std::cout << "frames sent: " << runner.framesSent() << '\n'
                  << "received: " << runner.tally().summary() << '\n'
                  << "vanished: " << runner.vanished() << std::endl;
    } catch (const std::exception& failure) {
        std::cerr << "calvenor-board: " << failure.what() << '\n';
        return 1;
    }
    return 0;
}
