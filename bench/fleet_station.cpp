// The station of bench/fleet.py: the station without a window, started as the program
// starts it, with START pressed (remote logging starts by itself from calvenor.ini,
// autostart = true). It also keeps the moment each record was appended
// (as the record log announces it), and on SIGTERM ends as a closed window ends and
// writes those moments to the file named by its argument, one "serial nanoseconds" line
// per record, in Unix time.
//
//   fleet_station APPENDS_FILE

#include "link/QtSerialPort.h"
#include "settings/StationFiles.h"
#include "station/Station.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

int endPipe[2] = {-1, -1};

void requestEnd(int) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(endPipe[1], &byte, 1);
}

std::int64_t unixNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fleet_station APPENDS_FILE\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    if (::pipe(endPipe) != 0)
        return 1;
    std::signal(SIGTERM, requestEnd);
    QSocketNotifier ending(endPipe[0], QSocketNotifier::Read);
    QObject::connect(&ending, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });

    std::vector<std::pair<std::int64_t, std::int64_t>> appended;
    appended.reserve(1 << 16);
    QtSerialPort port;
    {
        Station station(port, StationFiles::forThisProgram());
        QObject::connect(&station.model(), &StationModel::recordLogged, &station,
                         [&appended](const LoggedRecord& record) {
                             appended.emplace_back(record.srNo, unixNanoseconds());
                         });
        try {
            station.setFlex();
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "calvenor: %s\n", failure.what());
            return 1;
        }
        station.fillGrid();
        station.setChannelDefaults();
        station.startFeatures();
        station.start();
        app.exec();
        station.closeForExit();
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out)
        return 1;
    for (const auto& [serial, moment] : appended)
        std::fprintf(out, "%lld %lld\n", static_cast<long long>(serial),
                     static_cast<long long>(moment));
    return std::fclose(out) == 0 ? 0 : 1;
}
