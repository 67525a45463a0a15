/*
 * Keeps the receive queue, line settings and notification order of a serial port, and leaves the
 * device itself to a derived class through openDevice, closeDevice, writeBytes and isOpen.
 * Incoming bytes enter through received, which queues them and counts one owed notification for
 * each; deliverPending works that count off, and the handler fetches the characters with input.
 * Queue and count are emptied together whenever the port closes, so nothing from one opening
 * reaches the next.
 */
#include "link/SerialPort.h"

#include <QMetaMethod>
#include <QStringList>
#include <array>

namespace {

// Every received byte becomes a one-character text. These are built once, so handing a
// character to the receiver copies a shared string instead of allocating one.
const QString& characterText(unsigned char byte) {
    static const std::array<QString, 256> texts = [] {
        std::array<QString, 256> t;
        for (int b = 0; b < 256; ++b)
            t[b] = QString(QChar::fromLatin1(static_cast<char>(b)));
        return t;
    }();
    return texts[byte];
}

// Marks a notification as running, and clears the mark even when the handler throws; left set, it
// would hold back every later delivery.
struct DeliveryScope {
    bool& flag;
    explicit DeliveryScope(bool& f)
        : flag(f) {
        flag = true;
    }
    ~DeliveryScope() { flag = false; }
};

} // namespace

SerialPort::SerialPort(QObject* parent)
    : QObject(parent) {}

SerialPort::~SerialPort() = default;

void SerialPort::setCommPort(int16_t port) {
    if (port < 1)
        throw PortFailure(
            QStringLiteral("Serial port number %1 is not valid: port numbers start at 1.")
                .arg(port)
                .toStdString());
    commPort_ = port;
}

// Parses into a local copy, so a bad text throws and leaves the previous settings whole.
void SerialPort::setSettings(const QString& settings) {
    const QStringList parts = settings.split(QLatin1Char(','));
    LineSettings parsed;
    bool ok = parts.size() == 4;
    if (ok) {
        parsed.baud = parts[0].trimmed().toInt(&ok);
        ok = ok && parsed.baud > 0;
        const QString parity = parts[1].trimmed().toUpper();
        // The size check matters: contains() alone would also accept an empty text or "NE".
        ok = ok && parity.size() == 1 && QStringLiteral("NEO").contains(parity);
        if (ok)
            parsed.parity = parity.at(0).toLatin1();
        bool dataOk = false;
        bool stopOk = false;
        parsed.dataBits = parts[2].trimmed().toInt(&dataOk);
        parsed.stopBits = parts[3].trimmed().toInt(&stopOk);
        ok = ok && dataOk && stopOk && parsed.dataBits >= 5 && parsed.dataBits <= 8 &&
             (parsed.stopBits == 1 || parsed.stopBits == 2);
    }
    if (!ok)
        throw PortFailure(QStringLiteral("Serial line settings \"%1\" are not valid.")
                              .arg(settings)
                              .toStdString());
    settings_ = settings;
    line_ = parsed;
}

void SerialPort::setInputLen(int16_t length) {
    inputLen_ = length < 0 ? int16_t(0) : length;
}

void SerialPort::setPortOpen(bool open) {
    if (open == isOpen())
        return;
    if (open) {
        openDevice();
        return;
    }
    // A handler may close the port from inside a notification; deliverPending then finds it closed
    // and stops.
    closeDevice();
    receiveQueue_.clear();
    owedNotifications_ = 0;
}

QString SerialPort::input() {
    if (receiveQueue_.empty())
        return {};
    if (inputLen_ == 1) {
        // char may be signed: 0xE9 would be -23 and index outside the table, while unsigned it is
        // 233.
        const auto byte = static_cast<unsigned char>(receiveQueue_.front());
        receiveQueue_.pop_front();
        return characterText(byte);
    }
    // Notifications are counted per byte, not per read: with length 0 and three bytes waiting, the
    // first read takes all three and the next two return empty text.
    const auto count = inputLen_ == 0 ? receiveQueue_.size()
                                      : std::min<size_t>(size_t(inputLen_), receiveQueue_.size());
    QString text;
    text.reserve(qsizetype(count));
    for (size_t i = 0; i < count; ++i) {
        text.append(QChar::fromLatin1(receiveQueue_.front()));
        receiveQueue_.pop_front();
    }
    return text;
}

void SerialPort::setOutput(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    send(bytes.constData(), bytes.size());
}

void SerialPort::send(const char* data, qsizetype size) {
    // Checked before the size, so even an empty send throws on a closed port.
    if (!isOpen())
        throw PortFailure(QStringLiteral("Cannot send on serial port %1: the port is not open.")
                              .arg(commPort_)
                              .toStdString());
    if (size > 0)
        writeBytes(data, size);
}

void SerialPort::received(const char* data, qsizetype size) {
    if (!isOpen() || size <= 0)
        return;
    receiveQueue_.insert(receiveQueue_.end(), data, data + size);
    owedNotifications_ += size;
    // Reached from inside a handler: the deliverPending loop already running sees the raised count
    // and delivers these bytes too.
    if (delivering_)
        return;
    deliverPending();
    emit charactersHandled();
}

void SerialPort::deliverPending() {
    DeliveryScope scope(delivering_);
    while (owedNotifications_ > 0 && isOpen()) {
        // Taken off before the handler runs, since the handler may add to the count or, by closing
        // the port, reset it.
        --owedNotifications_;
        commEvent_ = comEvReceive;
        notify();
    }
    if (!isOpen()) {
        receiveQueue_.clear();
        owedNotifications_ = 0;
    }
}

void SerialPort::reportLost(const QString& reason) {
    if (!isOpen())
        return;
    // Closed before the signal goes out, so a listener can reopen at once; setPortOpen(true) does
    // nothing on a port still open.
    closeDevice();
    receiveQueue_.clear();
    owedNotifications_ = 0;
    emit lost(reason);
}

void SerialPort::raiseEvent(int16_t event) {
    // An event raised during a notification is dropped, not queued, and commEvent_ keeps its value
    // for the running handler.
    if (!isOpen() || delivering_)
        return;
    DeliveryScope scope(delivering_);
    commEvent_ = event;
    notify();
}

void SerialPort::notify() {
    if (receiveHandler_)
        receiveHandler_();
    if (onCommListeners_ > 0)
        emit OnComm();
}

void SerialPort::connectNotify(const QMetaMethod& signal) {
    if (signal == QMetaMethod::fromSignal(&SerialPort::OnComm))
        ++onCommListeners_;
}

void SerialPort::disconnectNotify(const QMetaMethod& signal) {
    // Disconnecting all signals at once passes an invalid signal, which does not match here, so
    // the count can stay too high.
    if (signal == QMetaMethod::fromSignal(&SerialPort::OnComm) && onCommListeners_ > 0)
        --onCommListeners_;
}
