#include "link/PortMapping.h"

#include <QHash>
#include <QtGlobal>

QString portVariable(int port) {
    return QStringLiteral("CALVENOR_COM%1").arg(port);
}

namespace {

QHash<int, QString>& configuredDevices() {
    static QHash<int, QString> devices;
    return devices;
}

} // namespace

void setPortDevice(int port, const QString& device) {
    if (device.isEmpty())
        configuredDevices().remove(port);
    else
        configuredDevices().insert(port, device);
}

QString deviceForPort(int port) {
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(port);
#else
    const QString mapped = qEnvironmentVariable(portVariable(port).toLatin1().constData());
    if (!mapped.isEmpty())
        return mapped;
    if (const QString configured = configuredDevices().value(port); !configured.isEmpty())
        return configured;
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
#endif
}
