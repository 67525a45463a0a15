#include "link/QtSerialPort.h"

#include "link/DevicePermission.h"
#include "link/PortMapping.h"

#include <QFileInfo>

#ifndef Q_OS_WIN
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

QSerialPort::Parity parityOf(char p) {
    switch (p) {
    case 'E':
        return QSerialPort::EvenParity;
    case 'O':
        return QSerialPort::OddParity;
    default:
        return QSerialPort::NoParity;
    }
}

} // namespace

QtSerialPort::QtSerialPort(QObject* parent)
    : SerialPort(parent) {
    connect(&port_, &QSerialPort::readyRead, this, &QtSerialPort::readAvailable);
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialPort::handleError);
}

QtSerialPort::~QtSerialPort() {
    port_.disconnect(this);
}

int QtSerialPort::outBufferCount() const {
    // What Qt still holds, and what the driver has taken but not yet put on the line:
    // on a real UART the driver's queue alone holds seconds of characters.
    int queued = int(port_.bytesToWrite());
#ifndef Q_OS_WIN
    int inDriver = 0;
    if (port_.isOpen() && ::ioctl(int(port_.handle()), TIOCOUTQ, &inDriver) == 0 && inDriver > 0)
        queued += inDriver;
#endif
    return queued;
}

bool QtSerialPort::isOpen() const {
    return port_.isOpen();
}

void QtSerialPort::openDevice() {
    const QString device = deviceForPort(commPort());
    device_ = device;
    const LineSettings line = lineSettings();
    port_.setPortName(device);
    port_.setBaudRate(line.baud);
    port_.setParity(parityOf(line.parity));
    port_.setDataBits(static_cast<QSerialPort::DataBits>(line.dataBits));
    port_.setStopBits(line.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!port_.open(QIODevice::ReadWrite))
        throw PortFailure(describeOpenFailure(device).toStdString());
    // A pseudo-terminal has no modem lines: DTR and RTS are set where the device has them.
    const QSignalBlocker quiet(port_);
    port_.setDataTerminalReady(true);
    port_.setRequestToSend(false);
    port_.clearError();
}

QString QtSerialPort::describeOpenFailure(const QString& device) const {
    const int n = commPort();
    QString reason;
    switch (port_.error()) {
    case QSerialPort::DeviceNotFoundError:
        reason = QStringLiteral("there is no such device");
        break;
    case QSerialPort::PermissionError: {
#ifndef Q_OS_WIN
        const QByteArray path = QFileInfo(device).absoluteFilePath().toLocal8Bit();
        const bool accessible = ::access(path.constData(), R_OK | W_OK) == 0;
#else
        const bool accessible = true;
#endif
        reason = accessible ? QStringLiteral("the port is in use by another program")
                            : QStringLiteral("permission denied: this user may not read and write "
                                             "the device") +
                                  devicePermissionHint(device);
        break;
    }
    default:
        reason = port_.errorString();
        break;
    }
    QString message =
        QStringLiteral("Could not open serial port %1 (%2): %3.").arg(n).arg(device, reason);
#ifndef Q_OS_WIN
    message += QStringLiteral(" To use another device as port %1, set %2 to its path.")
                   .arg(n)
                   .arg(portVariable(n));
#endif
    return message;
}

void QtSerialPort::closeDevice() {
    port_.close();
    port_.clearError();
}

void QtSerialPort::writeBytes(const char* data, qsizetype size) {
    port_.write(data, size);
}

void QtSerialPort::readAvailable() {
    // One readyRead can carry many bytes, and another comes only for new data:
    // take everything now so that no byte waits for the next one.
    while (port_.isOpen() && port_.bytesAvailable() > 0) {
        const QByteArray chunk = port_.readAll();
        received(chunk.constData(), chunk.size());
    }
}

void QtSerialPort::handleError(QSerialPort::SerialPortError error) {
    switch (error) {
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::ResourceError: {
        // A hung-up line keeps reporting read errors while the port still reads as
        // open: close it on the first one, so it is reported once and costs nothing.
        const QString reason = QStringLiteral("Serial port %1 (%2) was lost: %3.")
                                   .arg(commPort())
                                   .arg(device_, port_.errorString());
        reportLost(reason);
        break;
    }
    default:
        break;
    }
}
