#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>

struct mosquitto;
class QSocketNotifier;
class QTimer;

// Why talking to the broker failed, in the operator's words.
struct BrokerFailure {
    enum class Kind {
        Unreachable,    // no connection: refused, timed out, no route, name unknown
        Refused,        // the broker answered and refused the connection
        Authentication, // the broker refused the user name or password
        Tls,            // the broker's certificate could not be verified, or TLS failed
        NoTls,          // the broker answered the TLS handshake in another protocol
        Lost,           // a working connection ended
        TakenOver,      // another client connected with the station's client id
        RecordRefused,  // the broker refused a record it was sent
        Store,          // the records to publish could not be read or marked
    };
    Kind kind = Kind::Unreachable;
    QString reason;
    // Lost: the broker closed the working connection without saying why, as a broker
    // does that lets another client of the same id take over the connection.
    bool closedByBroker = false;
};

// One connection to an MQTT 5 broker through libmosquitto, driven by the event loop of
// the thread it lives on: the socket is watched by notifiers and libmosquitto's loop is
// run whenever it is ready, so nothing here waits on the network (but the lookup of a
// host name, which libmosquitto does while opening). What libmosquitto reports from
// inside its loop comes out as signals once the loop has returned, so a slot may end
// the connection (with deleteLater()).
//
// Version 5, because its acknowledgements carry a reason: a broker that refuses a record
// (not authorised for the topic, quota exceeded) says so, where version 3.1.1 would
// acknowledge it all the same. The connection subscribes to nothing.
class BrokerConnection : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString host;
        int port = 1883;
        bool tls = false;
        QString caFile; // with tls: empty means the system's certificate authorities
        QString username;
        QString password;
        QString clientId;
        QByteArray willTopic;
        QByteArray willPayload;
        int keepAliveSeconds = 20;
        // Connecting that has not been answered by then has failed.
        int answerWithinMs = 10000;
    };

    explicit BrokerConnection(const Options& options, QObject* parent = nullptr);
    // Ends the connection at once, without a DISCONNECT: the broker sends the will.
    ~BrokerConnection() override;

    // Starts connecting: connected() or failed() follows.
    void open();
    bool isConnected() const { return connected_; }
    // Queues a message; returns its message id, or 0 when it cannot be queued (and then
    // failed() follows). QoS 1 messages are answered by published().
    int publish(const QByteArray& topic, const QByteArray& payload, int qos, bool retain);
    // Sends DISCONNECT once what is queued has gone: closed() follows.
    void close();

signals:
    void connected();
    // The broker acknowledged a QoS 1 message (reasonCode below 0x80), refused it
    // (0x80 and above), or a QoS 0 message went out (reasonCode 0).
    void published(int messageId, int reasonCode);
    // The connection failed or ended; nothing follows.
    void failed(const BrokerFailure& failure);
    // close() has ended the connection; nothing follows.
    void closed();

private:
    friend struct LibraryCallbacks;
    // Called by libmosquitto from inside its loop.
    void connackReceived(int reason);
    void acknowledged(int messageId, int reason);
    void disconnected(int reason, int systemError);
    void logged(int level, const char* text);

    void run();
    void post(const std::function<void()>& emission);
    void deliver();
    void watchSocket();
    void unwatch();
    void fail(BrokerFailure::Kind kind, const QString& reason, bool closedByBroker = false);
    void failFromLibrary(int code, int systemError);
    QString tlsReason() const;

    Options options_;
    mosquitto* mosq_ = nullptr;
    int socket_ = -1;
    std::unique_ptr<QSocketNotifier> readable_;
    std::unique_ptr<QSocketNotifier> writable_;
    QTimer* housekeeping_ = nullptr;
    QTimer* answerDeadline_ = nullptr;
    bool connected_ = false;
    bool closing_ = false;
    bool ended_ = false;
    QString lastError_;
    bool hostNameRefused_ = false;
    QString verifyError_;
    QString noTlsReason_;
    bool inLoop_ = false;
    std::deque<std::function<void()>> pending_;
};

Q_DECLARE_METATYPE(BrokerFailure)
