#include "link/QtSerialPort.h"

#include "link/DevicePermission.h"
#include "link/PortMapping.h"
#include "link/SerialDevices.h"

#include <QFileInfo>
#include <QSocketNotifier>
#include <algorithm>
#include <cmath>
#include <poll.h>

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
    rest_.setSingleShot(true);
    // Never early: a rest timed by the frame that ended early would find it unfinished.
    rest_.setTimerType(Qt::PreciseTimer);
    connect(&rest_, &QTimer::timeout, this, &QtSerialPort::endRest);
    resumeReading_.setSingleShot(true);
    resumeReading_.setInterval(resumeReadingMs);
    // QSerialPort starts reading again whenever its buffer size is set; a port at rest
    // starts again when the rest ends.
    connect(&resumeReading_, &QTimer::timeout, this, [this] {
        if (port_.isOpen() && !resting_)
            port_.setReadBufferSize(port_.readBufferSize());
    });
}

QtSerialPort::~QtSerialPort() {
    port_.disconnect(this);
}

// What Qt still holds, and what the driver has taken but not yet put on the line: on a
// real UART the driver's queue alone holds seconds of characters. The driver's queue only
// drains between two looks at it, so what it held at the last look plus what was written
// since bounds it from above; it is looked at again only when that bound grows large or
// old, which spares a system call for most passes.
int QtSerialPort::outBufferCount() const {
    int queued = int(port_.bytesToWrite());
#ifndef Q_OS_WIN
    constexpr int lookAgainAbove = SerialPort::sendBufferSize / 4;
    constexpr qint64 lookAgainAfterMs = 100;
    if (driverBound_ > lookAgainAbove || !sinceDriverLook_.isValid() ||
        sinceDriverLook_.elapsed() > lookAgainAfterMs) {
        int inDriver = 0;
        if (port_.isOpen() && ::ioctl(int(port_.handle()), TIOCOUTQ, &inDriver) == 0)
            driverBound_ = std::max(0, inDriver);
        else
            driverBound_ = 0;
        sinceDriverLook_.start();
    }
    queued += driverBound_;
#endif
    return queued + int(burstLetters_.size());
}

bool QtSerialPort::isOpen() const {
    return port_.isOpen();
}

void QtSerialPort::openDevice() {
    const QString device = deviceForPort(commPort());
    device_ = device;
    const LineSettings line = lineSettings();
    // QSerialPort locks the device by the name it is given: the device's own path makes a
    // link and the device it leads to (a /dev/serial/by-id link and its ttyUSB0, a
    // pseudo-terminal and a link to it) one lock, so no two programs open it under two
    // names. Root is not kept out by the device's exclusive mode, only by the lock.
#ifndef Q_OS_WIN
    const QString itself = QFileInfo(device).canonicalFilePath();
    port_.setPortName(itself.isEmpty() ? device : itself);
#else
    port_.setPortName(device);
#endif
    port_.setBaudRate(line.baud);
    port_.setParity(parityOf(line.parity));
    port_.setDataBits(static_cast<QSerialPort::DataBits>(line.dataBits));
    port_.setStopBits(line.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!port_.open(QIODevice::ReadWrite))
        throw PortFailure(describeOpenFailure(device).toStdString());
    anotherReaderTold_ = false;
    readNotifier_ = nullptr;
    for (QSocketNotifier* notifier : port_.findChildren<QSocketNotifier*>())
        if (notifier->type() == QSocketNotifier::Read)
            readNotifier_ = notifier;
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
    const std::vector<SerialDevice> present = serialDevices();
    message += present.empty()
                   ? QStringLiteral(" No serial device is present.")
                   : QStringLiteral(" Serial devices present: %1.").arg(serialDevicesText(present));
    message += QStringLiteral(" To use another device as port %1, name it in section [ports] of "
                              "calvenor.ini (%1 = /dev/ttyUSB0) or set %2 to its path.")
                   .arg(n)
                   .arg(portVariable(n));
#endif
    return message;
}

void QtSerialPort::closeDevice() {
    rest_.stop();
    resumeReading_.stop();
    resting_ = false;
    burstLetters_.clear();
    readNotifier_ = nullptr;
    port_.close();
    port_.clearError();
}

void QtSerialPort::writeBytes(const char* data, qsizetype size) {
    if (inBurst_) {
        burstLetters_.append(data, size_t(size));
        return;
    }
    writeNow(data, size);
}

void QtSerialPort::writeNow(const char* data, qsizetype size) {
    driverBound_ += int(size);
#ifndef Q_OS_WIN
    // Handed to the driver at once when nothing waits before it: a write left for the
    // event loop would cost a round of it, and a notifier set up and taken down again.
    // Whatever the driver does not take waits in Qt's buffer, in order, as before.
    if (port_.bytesToWrite() == 0) {
        const ssize_t taken = ::write(int(port_.handle()), data, size_t(size));
        if (taken == size)
            return;
        if (taken > 0) {
            data += taken;
            size -= taken;
        }
    }
#endif
    port_.write(data, size);
}

void QtSerialPort::readAvailable() {
    if (resting_ || !port_.isOpen())
        return;
    const QByteArray burst = takeWaiting();
    if (burst.isEmpty())
        return;
    inBurst_ = true;
    received(burst.constData(), burst.size());
    inBurst_ = false;
    if (!burstLetters_.empty() && port_.isOpen())
        writeNow(burstLetters_.data(), qsizetype(burstLetters_.size()));
    burstLetters_.clear();
    if (!port_.isOpen())
        return;
    // Rest: the characters that come meanwhile wait in the driver, and no wake-up is
    // spent on them. QSerialPort watches the device with a notifier of its own, which
    // it enables again when it is next read from.
    resting_ = true;
    if (readNotifier_)
        readNotifier_->setEnabled(false);
    const LineSettings line = lineSettings();
    const int bits = 1 + line.dataBits + (line.parity == 'N' ? 0 : 1) + line.stopBits;
    rest_.start(restFor(awaitedCharacters(), line.baud, bits));
}

int QtSerialPort::restFor(int awaitedCharacters, qint32 baud, int bitsPerCharacter) {
    if (awaitedCharacters < 0 || baud <= 0)
        return restMs;
    const double due = 1000.0 * awaitedCharacters * bitsPerCharacter / baud;
    return int(std::min<double>(longestRestMs, std::ceil(due) + frameEndMarginMs));
}

// Everything waiting: what QSerialPort holds first, then what the driver holds. Reading
// from QSerialPort also has it watch the driver again, which is left for when nothing
// waits: on a streaming line its notifier stays off between rests, since every switch of
// it wakes the event loop once more.
QByteArray QtSerialPort::takeWaiting() {
#ifndef Q_OS_WIN
    QByteArray taken = port_.bytesAvailable() > 0 ? port_.readAll() : QByteArray();
    char chunk[4096];
    for (;;) {
        const ssize_t read = ::read(int(port_.handle()), chunk, sizeof chunk);
        if (read <= 0)
            break;
        taken.append(chunk, read);
        if (size_t(read) < sizeof chunk)
            break;
    }
    // Nothing waits, or the device failed: QSerialPort watches it again, to tell when
    // characters come and to report what went wrong.
    if (taken.isEmpty())
        port_.readAll();
#else
    QByteArray taken = port_.readAll();
#endif
    return taken;
}

void QtSerialPort::endRest() {
    resting_ = false;
    readAvailable();
}

bool QtSerialPort::deviceAnswers() const {
#ifndef Q_OS_WIN
    if (!port_.isOpen())
        return false;
    const int descriptor = int(port_.handle());
    pollfd state{descriptor, POLLIN, 0};
    if (::poll(&state, 1, 0) < 0 || (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return false;
    termios settings{};
    return ::tcgetattr(descriptor, &settings) == 0;
#else
    return false;
#endif
}

void QtSerialPort::handleError(QSerialPort::SerialPortError error) {
    switch (error) {
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::ResourceError: {
        if (error != QSerialPort::WriteError && deviceAnswers()) {
            // The read found nothing after a readiness notification: another reader took
            // the characters, or is taking them right now (the driver then turns a reader
            // away with EAGAIN). QSerialPort calls that an error, naming whatever errno
            // was left, and stops reading on EAGAIN; reading resumes after a pause, so
            // that a reader turned away again and again never spins, while the driver
            // keeps what arrives meanwhile.
            port_.clearError();
            if (error == QSerialPort::ResourceError)
                resumeReading_.start();
            if (!anotherReaderTold_) {
                anotherReaderTold_ = true;
                emit anotherReader(
                    QStringLiteral("Another program seems to be using serial port %1 (%2) "
                                   "too: the characters it reads never reach the station, so "
                                   "frames are lost while it does.")
                        .arg(commPort())
                        .arg(device_));
            }
            break;
        }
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
