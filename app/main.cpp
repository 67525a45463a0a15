/*
 * Sorts the command line into requests that print and end, a headless run and a window run, and
 * turns the result into the exit status: 1 for a start-up that startFailed() reports or the
 * operator gives up, 2 for a wrong command line. Both long runs build the port, then the Station
 * on it, then a front on the Station, make the record file's folder, start the front and enter the
 * event loop. Start-up steps hand back an optional status or a message, where no status or an
 * empty message means go on.
 */
#include "app/Form1.h"
#include "app/StoreWait.h"
#include "graph/GraphSettings.h"
#include "link/PortMapping.h"
#include "link/QtSerialPort.h"
#include "link/SerialDevices.h"
#include "settings/SettingsFile.h"
#include "settings/StationFiles.h"
#include "station/HeadlessStation.h"
#include "station/PortsSettings.h"
#include "station/Station.h"
#include "store/LogStore.h"
#include "widgets/BandedStyle.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QStyleFactory>
#include <cstdio>
#include <optional>

namespace {

using Source = Reports::Source;

// Options() reads this with fromLatin1(), so keep it ASCII: a UTF-8 character would come out as
// several wrong ones in the help.
constexpr const char* description =
    "The Calvenor station: monitors the eight temperature channels of a controller board\n"
    "over a serial line, runs an on/off thermostat per channel and logs every frame in its\n"
    "record file. Without an option it opens its window.\n"
    "\n"
    "Files: the record file brel.mdb and the settings file calvenor.ini are kept next to\n"
    "the program when they are there already, or when its folder is writable and is not\n"
    "one of the system's (a portable copy); otherwise in $XDG_DATA_HOME/calvenor/\n"
    "(normally ~/.local/share/calvenor/) and $XDG_CONFIG_HOME/calvenor/ (normally\n"
    "~/.config/calvenor/), made on first use.\n"
    "\n"
    "Serial ports: port n is /dev/ttyS<n-1>, or the device that section [ports] of the\n"
    "settings file names (3 = /dev/serial/by-id/usb-...), or the one that the environment\n"
    "variable CALVENOR_COM<n> names (for example CALVENOR_COM1=/dev/ttyUSB0), which wins.";

// The option objects are what main() asks isSet() with, so they live beside their parser. main()
// and runWindow() each build one, so both parses know the same options.
struct Options {
    QCommandLineParser parser;
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Print this help, then end.")};
    QCommandLineOption version{QStringLiteral("version"),
                               QStringLiteral("Print the version, then end.")};
    QCommandLineOption where{QStringLiteral("where"),
                             QStringLiteral("Print where the record, settings and state files "
                                            "are, then end.")};
    QCommandLineOption listPorts{
        QStringLiteral("list-ports"),
        QStringLiteral("Print the serial devices present, stable /dev/serial/by-id names first, "
                       "each with the port numbers that open it, then end.")};
    QCommandLineOption headless{
        QStringLiteral("headless"),
        QStringLiteral("Run the station without a window or display: the port and the "
                       "channels' settings come from section [station] of the settings file, "
                       "reports go to standard error. SIGTERM ends it, SIGHUP reads the "
                       "settings file again.")};

    Options() {
        parser.setApplicationDescription(QString::fromLatin1(description));
        // -platform, -reverse and Qt's other options are words, not letters to be read
        // one by one (-reverse would be -v).
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOption(help);
        parser.addOption(version);
        parser.addOption(where);
        parser.addOption(listPorts);
        parser.addOption(headless);
    }
};

// QCoreApplication::arguments() needs an application object, which main() does not have yet. The
// program's name stays first, as parse() skips the first entry.
QStringList argumentsOf(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

void printWhere() {
    const StationFiles files = StationFiles::forThisProgram();
    std::printf("record file: %s\n", files.store.toLocal8Bit().constData());
    std::printf("settings file: %s\n", files.settings.toLocal8Bit().constData());
    std::printf("state file: %s\n", files.state.toLocal8Bit().constData());
    if (!files.unusedStore.isEmpty())
        std::printf("unused record file: %s\n", files.unusedStore.toLocal8Bit().constData());
}

// One line per serial device present, with the ports that open it: by the device's own
// path, or through a link to it.
void printPorts() {
    const SettingsFile settings(StationFiles::forThisProgram().settings);
    // Applied before deviceForPort() is asked, so that the ports listed follow the [ports]
    // section.
    PortsSettings::read(settings).apply();
    const std::vector<SerialDevice> devices = serialDevices();
    if (devices.empty())
        std::fprintf(stderr, "calvenor: no serial device is present\n");
    for (const SerialDevice& device : devices) {
        // Links are resolved on both sides: a port mapped to /dev/ttyUSB0 matches a by-id name
        // that links to it, though the two texts differ. Several ports may match one device; the
        // line then ends in, say, "port 1, 3".
        const QString itself = QFileInfo(device.path).canonicalFilePath();
        QStringList ports;
        for (int port = 1; port <= PortsSettings::ports; ++port) {
            const QString mapped = deviceForPort(port);
            if (mapped == device.path || QFileInfo(mapped).canonicalFilePath() == itself)
                ports << QString::number(port);
        }
        QString line = serialDeviceText(device);
        if (!ports.isEmpty())
            line += QStringLiteral("   port %1").arg(ports.join(QStringLiteral(", ")));
        std::printf("%s\n", line.toLocal8Bit().constData());
    }
}

// A command line that is wrong ends the program with status 2.
int refuse(const QString& error) {
    std::fprintf(stderr, "calvenor: %s; calvenor --help lists the options\n",
                 error.toLocal8Bit().constData());
    return 2;
}

// Start-up could not complete: the operator is told why, and the program ends.
int startFailed(Station& station, const QString& message) {
    station.reports().reportFatal(Source::Store, message);
    return 1;
}

// Runs the window's start-up sequence. While another program keeps the record file
// locked, a box says that the station waits for it and tries again until the file is free
// or the operator gives up. Returns the exit status when start-up did not complete.
std::optional<int> loadWaitingForTheStore(Form1& window) {
    try {
        window.Form_Load();
        return std::nullopt;
    } catch (const StoreLocked& locked) {
        // The box's timer calls Form_Load() again in full, so Form_Load() must bear being run anew
        // after it has thrown StoreLocked. The reference to window holds, since wait() returns
        // only when the tries are over.
        StoreWait wait(QString::fromUtf8(locked.what()), [&window] { window.Form_Load(); });
        switch (wait.wait()) {
        case StoreWait::Outcome::Started:
            return std::nullopt;
        case StoreWait::Outcome::Failed:
            return startFailed(window.station(), wait.failure());
        case StoreWait::Outcome::GaveUp:
            // The operator's own choice is not reported as fatal, only noted on standard error,
            // yet the status is 1 because the station never started.
            std::fprintf(stderr, "calvenor: Start-up was given up while the record file was "
                                 "locked.\n");
            return 1;
        }
    } catch (const std::exception& failure) {
        return startFailed(window.station(), QString::fromUtf8(failure.what()));
    }
    return 1;
}

// Another program reading the port is the station's to tell, whichever front shows it.
void reportReaders(QtSerialPort& port, Station& station) {
    // With the station as context the connection ends when the station does, so the lambda's
    // reference cannot outlive it.
    QObject::connect(&port, &QtSerialPort::anotherReader, &station,
                     [&station](const QString& m) { station.reports().notice(Source::Port, m); });
}

int runHeadless(int argc, char* argv[]) {
    const QCoreApplication program(argc, argv);
    const StationFiles files = StationFiles::forThisProgram();
    // Destruction runs in reverse: the front goes first, then the station, and the port last,
    // after the station that was handed it.
    QtSerialPort port;
    Station station(port, files);
    station.knowSettings(QString::fromLatin1(GraphSettings::section), GraphSettings::keys());
    HeadlessStation headless(station);
    if (const QString problem = files.makeStoreFolder(); !problem.isEmpty())
        return startFailed(station, problem);
    // Connected ahead of start(), so that a notice raised during start-up is not lost.
    reportReaders(port, station);
    if (const QString notice = files.unusedStoreNotice(); !notice.isEmpty())
        station.reports().notice(Source::Store, notice);
    if (const std::optional<int> failed = headless.start())
        return *failed;
    return QCoreApplication::exec();
}

int runWindow(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // What Qt did not take (-platform, -display, ...) must be the station's own.
    Options options;
    // Unlike the parse in main(), this one is final: what is still unknown ends the program with
    // status 2 before the station or its window is built.
    if (!options.parser.parse(QCoreApplication::arguments()))
        return refuse(options.parser.errorText());
    if (!options.parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("unknown argument %1")
                          .arg(options.parser.positionalArguments().first()));
    // The application takes ownership of the style. It is set before Form1 is built, so the
    // widgets have it from the start.
    QApplication::setStyle(new BandedStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    // Ties the window to the menu entry calvenor.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("calvenor"));

    const StationFiles files = StationFiles::forThisProgram();
    QtSerialPort port;
    Station station(port, files);
    Form1 window(station);
    // exit(0) makes exec() below return 0; the window, the station and the port are then destroyed
    // in that order.
    QObject::connect(&window, &Form1::endRequested, &app, [] { QCoreApplication::exit(0); });
    if (const QString problem = files.makeStoreFolder(); !problem.isEmpty())
        return startFailed(station, problem);
    // The window is built but not yet shown: while the file is locked the waiting box stands
    // alone, and a failed start-up returns before show().
    if (const std::optional<int> failed = loadWaitingForTheStore(window))
        return *failed;
    reportReaders(port, station);
    window.show();
    if (const QString notice = files.unusedStoreNotice(); !notice.isEmpty())
        station.reports().notice(Source::Store, notice);
    station.checkStore();
    return app.exec();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("calvenor"));
    // CALVENOR_VERSION must be a string literal: QStringLiteral puts a prefix on it, and printf
    // below takes it as text.
    QCoreApplication::setApplicationVersion(QStringLiteral(CALVENOR_VERSION));
    // The station's own options are answered before the window system is touched, so
    // that they work without a display; Qt's own (-platform, ...) are left to it.
    Options options;
    // The result is left aside: with -platform offscreen this parse meets an unknown option and a
    // stray argument, yet still recognises the station's own options. QApplication later removes
    // both words, and runWindow() parses the rest strictly.
    options.parser.parse(argumentsOf(argc, argv));
    // The first option set in the order of these tests wins: --version --help prints the help
    // alone.
    if (options.parser.isSet(options.help)) {
        // Without an application object the parser does not know the program's name.
        const QString text = options.parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                               QStringLiteral("calvenor"));
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (options.parser.isSet(options.version)) {
        std::printf("calvenor %s\n", CALVENOR_VERSION);
        return 0;
    }
    if (options.parser.isSet(options.where)) {
        const QCoreApplication program(argc, argv);
        printWhere();
        return 0;
    }
    if (options.parser.isSet(options.listPorts)) {
        const QCoreApplication program(argc, argv);
        printPorts();
        return 0;
    }
    if (options.parser.isSet(options.headless)) {
        // No QApplication takes Qt's options out on this path, so whatever the station does not
        // know is refused. A stray argument alone leaves errorText() empty, so it is named here:
        // --headless extra gives "unknown argument extra".
        if (!options.parser.unknownOptionNames().isEmpty() ||
            !options.parser.positionalArguments().isEmpty())
            return refuse(options.parser.errorText().isEmpty()
                              ? QStringLiteral("unknown argument %1")
                                    .arg(options.parser.positionalArguments().first())
                              : options.parser.errorText());
        return runHeadless(argc, argv);
    }
    return runWindow(argc, argv);
}
