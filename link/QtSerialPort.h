#pragma once

#include "link/SerialPort.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>
#include <string>

// The serial port on the platform's device, through QSerialPort.
//
// When another program reads the same device, the two are woken for the same characters and
// one of them finds nothing left to read, or is turned away while the other reads.
// QSerialPort takes that for a lost device and stops reading; the port here checks whether
// the device is still there, and if it is, goes on reading and says once per opening that
// another program seems to use the port.
//
// A line that keeps sending is taken in bursts: once characters have been read, the port
// rests before it reads again, until about as many characters have come as the reader
// awaits to finish its frame (restMs when it cannot tell), and the heater letters of the
// passes of one burst go to the driver in one write. A line that was quiet is read at
// once. Every character still gets its own notification and pass, in order; the letters
// go out in the same order, within the same bound. Waking for each character would cost
// the station more than the characters themselves: a system read, a system write and a
// round of the event loop for each.
class QtSerialPort final : public SerialPort {
    Q_OBJECT
public:
    // The rest while the reader cannot tell how far its frame is: half a frame at 9600
    // baud. A heater letter leaves at most a rest later than after a wake-up per
    // character, a thermostat's lag of no account.
    static constexpr int restMs = 20;
    // A rest timed by the frame ends this much after the frame's last character is due,
    // and lasts no longer than longestRestMs. Reading at the frame's end keeps short the
    // time a whole frame waits in the driver, where it is lost if the device vanishes.
    static constexpr int frameEndMarginMs = 2;
    static constexpr int longestRestMs = 50;

    // How long to rest for the awaited characters (-1: unknown) to come at the line's
    // speed.
    static int restFor(int awaitedCharacters, qint32 baud, int bitsPerCharacter);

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
    void endRest();
    QByteArray takeWaiting();
    void writeNow(const char* data, qsizetype size);
    void handleError(QSerialPort::SerialPortError error);
    // The device is still open and answers: it has not hung up or gone away.
    bool deviceAnswers() const;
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
    bool anotherReaderTold_ = false;
    // After another reader turned this one away: a pause of a character or two.
    static constexpr int resumeReadingMs = 2;
    QTimer resumeReading_;
    bool inBurst_ = false;
    // Written by the passes of the burst being taken; it keeps its room between bursts.
    std::string burstLetters_;
};
