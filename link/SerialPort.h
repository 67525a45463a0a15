#pragma once

#include "model/HeaterOutput.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>

// A failure of a serial port operation, with the message the operator is shown:
// it names the port, the device and the reason.
class PortFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The station's serial communications control. The window configures and opens it
// (CommPort, Settings, InputLen, PortOpen), the frame receiver reads one character per
// OnComm notification (CommEvent, Input) and the heater pass writes command
// characters (Output), through its HeaterOutput.
//
// Received characters wait in a receive queue; each one raises exactly one OnComm,
// in order of arrival and one at a time: a character that arrives while a
// notification is being handled gets its own notification after that one returns,
// so the handler is never re-entered.
//
// The receive handler set with setReceiveHandler() is called for each notification,
// before OnComm is raised for anyone else connected: a signal's dispatch, once a
// character, would cost about as much as the character's own handling.
class SerialPort : public QObject, public HeaterOutput {
    Q_OBJECT
public:
    static constexpr int16_t comEvReceive = 2;
    static constexpr int sendBufferSize = 512;

    explicit SerialPort(QObject* parent = nullptr);
    ~SerialPort() override;

    void setCommPort(int16_t port);
    int16_t commPort() const { return commPort_; }
    // Only "9600,N,8,1"-style texts are taken: baud, parity N/E/O, data bits, stop bits.
    void setSettings(const QString& settings);
    QString settings() const { return settings_; }
    // At most this many characters per read of Input; 0 takes everything waiting.
    void setInputLen(int16_t length);

    // Opening throws PortFailure when the device cannot be opened; the port stays closed.
    void setPortOpen(bool open);
    bool portOpen() const { return isOpen(); }

    // Called for every notification, before OnComm is raised for any listener; an empty
    // handler removes it.
    void setReceiveHandler(std::function<void()> handler) { receiveHandler_ = std::move(handler); }

    int16_t commEvent() const { return commEvent_; }
    // Takes the oldest unread characters out of the receive queue; empty if none.
    QString input();
    // Queues the characters for sending on the open port, in one write.
    void setOutput(const QString& text);
    void send(const char* data, qsizetype size);
    // Characters queued for sending and not yet handed to the line.
    virtual int outBufferCount() const = 0;
    // The heater pass's letters go out as send() sends them, within the send buffer.
    void queueLetters(const char* letters, qsizetype count) final { send(letters, count); }
    int roomLeft() const final { return sendBufferSize - outBufferCount(); }
    // How many more characters the reader waits for to finish what it reads, or -1 when
    // it cannot tell. A backend that reads a streaming line in bursts rests until about
    // so many have come.
    void setAwaitedCharacters(int count) { awaited_ = count; }

signals:
    void OnComm();
    // Every notification of the characters the backend handed over at once has been
    // handled: what they changed can be shown now.
    void charactersHandled();
    // The port went away while open (device unplugged, line hung up). The port is
    // already closed when this is raised, and it is raised once per loss.
    void lost(const QString& reason);

protected:
    struct LineSettings {
        qint32 baud = 9600;
        char parity = 'N';
        int dataBits = 8;
        int stopBits = 1;
    };
    LineSettings lineSettings() const { return line_; }
    int awaitedCharacters() const { return awaited_; }

    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

    virtual bool isOpen() const = 0;
    // Opens the device for commPort() with lineSettings(); throws PortFailure.
    virtual void openDevice() = 0;
    virtual void closeDevice() = 0;
    virtual void writeBytes(const char* data, qsizetype size) = 0;

    // Backends hand every received byte here; it raises the notifications.
    void received(const char* data, qsizetype size);
    // Backends call this once when the open device is lost; it closes the port first.
    void reportLost(const QString& reason);
    // Raises one notification of another kind (or a receive notification with no
    // character waiting) while the port is open.
    void raiseEvent(int16_t event);

private:
    void deliverPending();
    void notify();

    int16_t commPort_ = 1;
    QString settings_ = QStringLiteral("9600,N,8,1");
    LineSettings line_;
    int16_t inputLen_ = 0;
    int16_t commEvent_ = 0;
    std::deque<char> receiveQueue_;
    qsizetype owedNotifications_ = 0;
    bool delivering_ = false;
    int awaited_ = -1;
    std::function<void()> receiveHandler_;
    // Connections to OnComm, never fewer than there are (one whose receiver was destroyed
    // may still be counted, which costs only a dispatch): raising a signal nobody listens
    // to still costs its whole dispatch, once a character.
    std::atomic<int> onCommListeners_ = 0;
};
