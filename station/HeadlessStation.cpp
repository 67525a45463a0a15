#include "station/HeadlessStation.h"

#include "alarms/AlarmTexts.h"
#include "alarms/Alarms.h"
#include "link/PortMapping.h"
#include "modbus/ModbusService.h"
#include "remote/RemoteLogging.h"
#include "station/Station.h"
#include "station/StationSettings.h"
#include "store/LogStore.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Source = Reports::Source;

// The signal handler's end of a pair of sockets; the station reads the other end.
int signalWriter = -1;
int signalReader = -1;

constexpr int lockedRetryMs = 1000;

void onSignal(int number) {
    HeadlessStation::signalArrived(number);
}

} // namespace

void HeadlessStation::signalArrived(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (signalWriter >= 0) [[maybe_unused]]
        const ssize_t written = ::write(signalWriter, &byte, 1);
    errno = saved;
}

HeadlessStation::HeadlessStation(Station& station, QObject* parent)
    : QObject(parent)
    , station_(station) {
    station_.reports().setSink(this);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
        signalWriter = pair[0];
        signalReader = pair[1];
        ::fcntl(signalWriter, F_SETFL, O_NONBLOCK);
        signals_ = new QSocketNotifier(signalReader, QSocketNotifier::Read, this);
        connect(signals_, &QSocketNotifier::activated, this, &HeadlessStation::takeSignals);
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int number : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(number, &action, nullptr);
    }
    connect(&station_.alarms(), &Alarms::eventsCounted, this,
            [](const std::vector<AlarmEvent>& events) {
                for (const AlarmEvent& event : events)
                    writeReportLine(eventLine(event), event.kind == AlarmKind::Leaving
                                                          ? alarmPriority
                                                          : newsPriority);
            });
}

HeadlessStation::~HeadlessStation() {
    station_.reports().setSink(nullptr);
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        std::signal(number, SIG_DFL);
    if (signalWriter >= 0) {
        ::close(signalWriter);
        ::close(signalReader);
        signalWriter = signalReader = -1;
    }
}

std::optional<int> HeadlessStation::start() {
    // Another program (a backup, say) may hold the record file for a while: the station
    // says so once and waits for it, as long as it takes.
    bool toldLocked = false;
    for (;;) {
        try {
            station_.setFlex();
            break;
        } catch (const StoreLocked& locked) {
            if (!toldLocked)
                writeReportLine(QString::fromUtf8(locked.what()) +
                                    QStringLiteral(" The station waits for it and starts as "
                                                   "soon as it is free."),
                                newsPriority);
            toldLocked = true;
            QThread::msleep(lockedRetryMs);
        } catch (const std::exception& failure) {
            station_.reports().reportFatal(Source::Store, QString::fromUtf8(failure.what()));
            return 1;
        }
    }
    station_.fillGrid();
    station_.setChannelDefaults();
    applyStationSettings(false);
    station_.startFeatures();
    station_.checkStore();
    station_.startAndAwait();
    return std::nullopt;
}

void HeadlessStation::applyStationSettings(bool reopenPort) {
    const StationSettings settings = StationSettings::read(station_.settings());
    if (!settings.problem.isEmpty()) {
        station_.reports().report(Source::Settings,
                                  settings.problem + QStringLiteral(" The station keeps what it "
                                                                    "had."));
        return;
    }
    // Kept settings hold where the section gives no value of its own; what it gives holds
    // at start and at every reading of the file.
    const bool keep = station_.channels().keep;
    for (int chan = 0; chan < 8; ++chan) {
        const StationSettings::Channel& channel = settings.channels[size_t(chan)];
        const StationSettings::Given& given = settings.given[size_t(chan)];
        if (!keep || given.low)
            station_.setLimit(2 * chan, channel.low);
        if (!keep || given.high)
            station_.setLimit(2 * chan + 1, channel.high);
        if (!keep || given.setPoint)
            station_.setSetPoint(chan, channel.setPoint);
    }
    portNumber_ = settings.portNumber;
    // A device given here is the port's, before one [ports] names.
    if (!settings.device.isEmpty())
        setPortDevice(portNumber_, settings.device);
    const bool portChanged = settings.portNumber != station_.model().portNumber() ||
                             deviceForPort(portNumber_) != device_;
    device_ = deviceForPort(portNumber_);
    station_.setPortNumber(portNumber_);
    if (reopenPort && portChanged) {
        station_.stop();
        station_.startAndAwait();
    }
}

void HeadlessStation::reload() {
    writeReportLine(
        QStringLiteral("Reading the settings file %1 again.").arg(station_.files().settings),
        newsPriority);
    station_.reloadSettings();
    applyStationSettings(true);
    station_.remote().setPublishing(false);
    station_.startFeatures();
}

void HeadlessStation::end(int status) {
    station_.closeForExit();
    station_.remote().setPublishing(false);
    station_.setModbus(false);
    QCoreApplication::exit(status);
}

void HeadlessStation::takeSignals() {
    unsigned char number = 0;
    while (::recv(signalReader, &number, 1, MSG_DONTWAIT) == 1) {
        if (number == SIGHUP) {
            reload();
            continue;
        }
        writeReportLine(number == SIGTERM ? QStringLiteral("Ending, as SIGTERM asks.")
                                          : QStringLiteral("Ending, as SIGINT asks."),
                        newsPriority);
        // Ending when asked to is the station's work done, not a failure that a service
        // manager would restart it for.
        end(0);
        return;
    }
}

void HeadlessStation::show(Reports::Source, Kind kind, const QString& message) {
    writeReportLine(message, kind == Kind::Failure ? failurePriority : newsPriority);
}

void HeadlessStation::showFatal(Reports::Source, const QString& message) {
    writeReportLine(message, failurePriority);
}
