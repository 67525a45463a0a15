#include "link/PortMapping.h"

#include <QtGlobal>

QString portVariable(int port) {
    return QStringLiteral("CALVENOR_COM%1").arg(port);
}

QString deviceForPort(int port) {
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(port);
#else
    const QString mapped = qEnvironmentVariable(portVariable(port).toLatin1().constData());
    if (!mapped.isEmpty())
        return mapped;
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
#endif
}
