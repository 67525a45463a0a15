#include "support/FakeSerialPort.h"

#include <algorithm>

FakeSerialPort::FakeSerialPort(QObject* parent)
    : SerialPort(parent) {}

void FakeSerialPort::receive(const QByteArray& bytes) {
    received(bytes.constData(), bytes.size());
}

void FakeSerialPort::openDevice() {
    ++openAttempts_;
    if (!openFailure_.isEmpty())
        throw PortFailure(QStringLiteral("Could not open serial port %1 (fake): %2.")
                              .arg(commPort())
                              .arg(openFailure_)
                              .toStdString());
    open_ = true;
    ++openCount_;
}

void FakeSerialPort::writeBytes(const char* data, qsizetype size) {
    if (!writeFailure_.isEmpty()) {
        reportLost(writeFailure_);
        return;
    }
    ++writeCount_;
    written_.append(data, size);
    if (holdOutput_)
        queued_ += int(size);
}

void FakeSerialPort::drainOutput(int count) {
    queued_ = std::max(0, queued_ - count);
}
