#pragma once

#include "link/SerialPort.h"

#include <QByteArray>

// An in-memory serial port for tests and benchmarks: it records every write, takes bytes
// "from the board" with receive(), and can be told to refuse the next open, to lose the
// line while open, to fail its writes, or to stall them (bytes stay queued until drained).
class FakeSerialPort final : public SerialPort {
    Q_OBJECT
public:
    explicit FakeSerialPort(QObject* parent = nullptr);

    // What the board sends: each byte raises one notification while the port is open.
    void receive(const QByteArray& bytes);
    // A receive notification with no character waiting.
    void notifyEmpty() { raiseEvent(comEvReceive); }
    // A notification of another kind (a line state change, an error report).
    void notifyEvent(int16_t event) { raiseEvent(event); }

    // The next opens fail with this reason until cleared with an empty text.
    void failOpens(const QString& reason) { openFailure_ = reason; }
    void loseLine(const QString& reason) { reportLost(reason); }
    // From the next write on, writes fail as a device that went away makes them fail: the
    // line is lost with this reason and nothing is written. An empty text ends it.
    void failWrites(const QString& reason) { writeFailure_ = reason; }

    QByteArray written() const { return written_; }
    void clearWritten() { written_.clear(); }
    // The writes handed to the port, however many bytes each held.
    int writeCount() const { return writeCount_; }
    int openCount() const { return openCount_; }
    // Opens tried, those that failed included.
    int openAttempts() const { return openAttempts_; }
    // What the reader last said it awaits to finish its frame.
    int awaited() const { return awaitedCharacters(); }

    // Written bytes stay queued for sending until drained, when holding is on;
    // otherwise they leave at once.
    void holdOutput(bool hold) { holdOutput_ = hold; }
    void drainOutput(int count);

    int outBufferCount() const override { return queued_; }

protected:
    bool isOpen() const override { return open_; }
    void openDevice() override;
    void closeDevice() override { open_ = false; }
    void writeBytes(const char* data, qsizetype size) override;

private:
    bool open_ = false;
    int openCount_ = 0;
    int openAttempts_ = 0;
    int writeCount_ = 0;
    QString openFailure_;
    QString writeFailure_;
    QByteArray written_;
    bool holdOutput_ = false;
    int queued_ = 0;
};
