#include "app/Form1.h"
#include "app/StoreWait.h"
#include "link/QtSerialPort.h"
#include "records/LogStore.h"
#include "records/RecordFile.h"
#include "records/StoreCheck.h"
#include "settings/StationFiles.h"

#include <QApplication>
#include <QMessageBox>
#include <QStyleFactory>
#include <cstdio>
#include <optional>

namespace {

// Start-up could not complete: the operator is told why, and the program ends.
int startFailed(const QString& message) {
    std::fprintf(stderr, "calvenor: %s\n", message.toLocal8Bit().constData());
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        QMessageBox::critical(nullptr, QStringLiteral("Calvenor"), message);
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
            return startFailed(wait.failure());
        case StoreWait::Outcome::GaveUp:
            std::fprintf(stderr, "calvenor: Start-up was given up while the record file was "
                                 "locked.\n");
            return 1;
        }
    } catch (const std::exception& failure) {
        return startFailed(QString::fromUtf8(failure.what()));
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
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QtSerialPort port;
    const QString store = StationFiles::forThisProgram().store;
    Form1 window(port, store);
    QObject::connect(&window, &Form1::endRequested, &app, [] { QCoreApplication::exit(0); });
    if (const std::optional<int> failed = loadWaitingForTheStore(window))
        return *failed;
    StoreCheck check;
    reportToTheWindow(window, port, check);
    window.show();
    check.start(RecordFile::current(store));
    return app.exec();
}
