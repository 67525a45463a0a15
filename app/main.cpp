#include "app/Form1.h"
#include "app/StoreWait.h"
#include "link/QtSerialPort.h"
#include "records/LogStore.h"
#include "records/RecordFile.h"
#include "records/StoreCheck.h"
#include "settings/StationFiles.h"

#include <QApplication>
#include <QStyleFactory>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// The station's own options. Each prints something and ends the program; they are
// answered before the window system is touched, so that they work without a display.
// Any other argument is left to Qt (-platform, -display, ...).
constexpr const char* helpText =
    "Usage: calvenor [--where | --help | --version]\n"
    "\n"
    "The Calvenor station: monitors the eight temperature channels of a controller board\n"
    "over a serial line, runs an on/off thermostat per channel and logs every frame in its\n"
    "record file. Without an option it opens its window.\n"
    "\n"
    "Options:\n"
    "  --where      print where the record file, the settings file and the state file\n"
    "               are, then end\n"
    "  -h, --help   print this help, then end\n"
    "  --version    print the version, then end\n"
    "\n"
    "Files: the record file brel.mdb, the settings file calvenor.ini (yours: the station\n"
    "never writes it) and the state file calvenor.state (the station's own, such as the\n"
    "graph window's place) are kept next to the program when they are there already, or\n"
    "when its folder is writable and is not one of the system's (a portable copy);\n"
    "otherwise in $XDG_DATA_HOME/calvenor/ (normally ~/.local/share/calvenor/),\n"
    "$XDG_CONFIG_HOME/calvenor/ (normally ~/.config/calvenor/) and $XDG_STATE_HOME/calvenor/\n"
    "(normally ~/.local/state/calvenor/), made on first use.\n"
    "\n"
    "Serial ports: port n is /dev/ttyS<n-1>, or the device that the environment\n"
    "variable CALVENOR_COM<n> names (for example CALVENOR_COM1=/dev/ttyUSB0).\n";

void printWhere() {
    const StationFiles files = StationFiles::forThisProgram();
    std::printf("record file: %s\n", files.store.toLocal8Bit().constData());
    std::printf("settings file: %s\n", files.settings.toLocal8Bit().constData());
    std::printf("state file: %s\n", files.state.toLocal8Bit().constData());
    if (!files.unusedStore.isEmpty())
        std::printf("unused record file: %s\n", files.unusedStore.toLocal8Bit().constData());
}

// The exit status when an option was answered, or nothing when the station is to run.
std::optional<int> answerOptions(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const char* option = argv[i];
        if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
            std::fputs(helpText, stdout);
            return 0;
        }
        if (std::strcmp(option, "--version") == 0) {
            std::printf("calvenor %s\n", CALVENOR_VERSION);
            return 0;
        }
        if (std::strcmp(option, "--where") == 0) {
            const QCoreApplication program(argc, argv);
            printWhere();
            return 0;
        }
    }
    return std::nullopt;
}

// What Qt did not take is no option of the station's.
std::optional<int> refuseOtherArguments() {
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty())
        return std::nullopt;
    std::fprintf(stderr, "calvenor: unknown option %s; calvenor --help lists the options\n",
                 arguments.first().toLocal8Bit().constData());
    return 2;
}

// Start-up could not complete: the operator is told why, and the program ends.
int startFailed(Form1& window, const QString& message) {
    window.failures().reportFatal(Reports::Source::Store, message);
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
        StoreWait wait(QString::fromUtf8(locked.what()), [&window] { window.Form_Load(); });
        switch (wait.wait()) {
        case StoreWait::Outcome::Started:
            return std::nullopt;
        case StoreWait::Outcome::Failed:
            return startFailed(window, wait.failure());
        case StoreWait::Outcome::GaveUp:
            std::fprintf(stderr, "calvenor: Start-up was given up while the record file was "
                                 "locked.\n");
            return 1;
        }
    } catch (const std::exception& failure) {
        return startFailed(window, QString::fromUtf8(failure.what()));
    }
    return 1;
}

// What the window hears from the serial port and the record file besides its own
// handlers: another program reading the port, and damage the background check finds.
void reportToTheWindow(Form1& window, QtSerialPort& port, StoreCheck& check) {
    QObject::connect(&port, &QtSerialPort::anotherReader, &window, [&window](const QString& m) {
        window.failures().notice(Reports::Source::Port, m);
    });
    QObject::connect(&check, &StoreCheck::damaged, &window, [&window](const QString& m) {
        window.failures().report(Reports::Source::Store, m);
    });
}

} // namespace

int main(int argc, char* argv[]) {
    if (const std::optional<int> answered = answerOptions(argc, argv))
        return *answered;

    QApplication app(argc, argv);
    if (const std::optional<int> refused = refuseOtherArguments())
        return *refused;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Ties the window to the menu entry calvenor.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("calvenor"));

    const StationFiles files = StationFiles::forThisProgram();
    QtSerialPort port;
    Form1 window(port, files.store);
    QObject::connect(&window, &Form1::endRequested, &app, [] { QCoreApplication::exit(0); });
    if (const QString problem = files.makeStoreFolder(); !problem.isEmpty())
        return startFailed(window, problem);
    if (const std::optional<int> failed = loadWaitingForTheStore(window))
        return *failed;
    StoreCheck check;
    reportToTheWindow(window, port, check);
    window.show();
    if (const QString notice = files.unusedStoreNotice(); !notice.isEmpty())
        window.failures().notice(Reports::Source::Store, notice);
    check.start(RecordFile::current(files.store));
    return app.exec();
}
