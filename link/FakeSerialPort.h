#pragma once

#include "link/SerialPort.h"

#include <QByteArray>

// An in-memory serial port for tests and benchmarks: it records every byte written,
// takes bytes "from the board" with receive(), and can be told to refuse the next
// open or to lose the line while open.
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

    QByteArray written() const { return written_; }
    void clearWritten() { written_.clear(); }
    int openCount() const { return openCount_; }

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
    QString openFailure_;
    QByteArray written_;
    bool holdOutput_ = false;
    int queued_ = 0;
};
