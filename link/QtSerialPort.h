#pragma once

#include "link/SerialPort.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>

// The serial port on the platform's device, through QSerialPort.
//
// A line that keeps sending is taken in bursts: once characters have been read, the port
// rests for restMs before it reads again, and the heater letters of the passes of one
// burst go to the driver in one write. A line that was quiet is read at once. Every
// character still gets its own notification and pass, in order; the letters go out in
// the same order, within the same bound. Waking for each character would cost the
// station more than the characters themselves: a system read, a system write and a
// round of the event loop for each.
class QtSerialPort final : public SerialPort {
    Q_OBJECT
public:
    static constexpr int restMs = 10;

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
    void endRest();
    QByteArray takeWaiting();
    void writeNow(const char* data, qsizetype size);
    void handleError(QSerialPort::SerialPortError error);
    QString describeOpenFailure(const QString& device) const;

    QSerialPort port_;
    QString device_;
    // An upper bound of the driver's unsent characters, and when it was last asked.
    mutable int driverBound_ = 0;
    mutable QElapsedTimer sinceDriverLook_;
    QTimer rest_;
    bool resting_ = false;
    // QSerialPort's own notifier of readable data, paused while the port rests; none
    // where QSerialPort keeps no such child, and the port then only reads in bursts.
    QPointer<QSocketNotifier> readNotifier_;
    bool inBurst_ = false;
    QByteArray burstLetters_; // written by the passes of the burst being taken
};
