#pragma once

#include "link/SerialPort.h"

#include <QSerialPort>

// The serial port on the platform's device, through QSerialPort.
class QtSerialPort final : public SerialPort {
    Q_OBJECT
public:
    explicit QtSerialPort(QObject* parent = nullptr);
    ~QtSerialPort() override;

    int outBufferCount() const override;

protected:
    bool isOpen() const override;
    void openDevice() override;
    void closeDevice() override;
    void writeBytes(const char* data, qsizetype size) override;

private:
    void readAvailable();
    void handleError(QSerialPort::SerialPortError error);
    QString describeOpenFailure(const QString& device) const;

    QSerialPort port_;
    QString device_;
};
