#pragma once

#include "link/SerialPort.h"

#include <QSerialPort>
#include <QTimer>

// The serial port on the platform's device, through QSerialPort.
//
// When another program reads the same device, the two are woken for the same characters and
// one of them finds nothing left to read, or is turned away while the other reads.
// QSerialPort takes that for a lost device and stops reading; the port here checks whether
// the device is still there, and if it is, goes on reading and says once per opening that
// another program seems to use the port.
class QtSerialPort final : public SerialPort {
    Q_OBJECT
public:
    explicit QtSerialPort(QObject* parent = nullptr);
    ~QtSerialPort() override;

    int outBufferCount() const override;

signals:
    // Another program seems to read the port too: the characters it takes never arrive.
    void anotherReader(const QString& message);

protected:
    bool isOpen() const override;
    void openDevice() override;
    void closeDevice() override;
    void writeBytes(const char* data, qsizetype size) override;

private:
    void readAvailable();
    void handleError(QSerialPort::SerialPortError error);
    // The device is still open and answers: it has not hung up or gone away.
    bool deviceAnswers() const;
    QString describeOpenFailure(const QString& device) const;

    QSerialPort port_;
    QString device_;
    bool anotherReaderTold_ = false;
    // After another reader turned this one away: a pause of a character or two.
    static constexpr int resumeReadingMs = 2;
    QTimer resumeReading_;
};
