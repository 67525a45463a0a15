#include "app/Form1.h"
#include "link/QtSerialPort.h"
#include "settings/StationFiles.h"

#include <QApplication>
#include <QMessageBox>
#include <QStyleFactory>
#include <cstdio>

namespace {

// Start-up could not complete: the operator is told why, and the program ends.
int startFailed(const QString& message) {
    std::fprintf(stderr, "calvenor: %s\n", message.toLocal8Bit().constData());
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        QMessageBox::critical(nullptr, QStringLiteral("Calvenor"), message);
    return 1;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QtSerialPort port;
    Form1 window(port, StationFiles::forThisProgram().store);
    QObject::connect(&window, &Form1::endRequested, &app, [] { QCoreApplication::exit(0); });
    try {
        window.Form_Load();
    } catch (const std::exception& failure) {
        return startFailed(QString::fromUtf8(failure.what()));
    }
    window.show();
    return app.exec();
}
