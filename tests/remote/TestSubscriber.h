#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <mutex>
#include <thread>

struct mosquitto;
struct mosquitto_message;

// The test's consumer of what the station publishes: subscribes to calvenor/# (or the
// topics `filter` names) with QoS 1 on the broker's reader port and keeps every message it
// receives, in order. It connects
// again by itself, a tenth of a second after it lost the broker or could not reach it;
// with a persistent session, the broker keeps what arrives meanwhile for it.
class TestSubscriber {
public:
    struct Message {
        QByteArray topic;
        QByteArray payload;
        bool retained = false;
    };

    TestSubscriber(int port, const QString& clientId, bool persistentSession = false,
                   const QByteArray& filter = "calvenor/#");
    ~TestSubscriber();
    TestSubscriber(const TestSubscriber&) = delete;
    TestSubscriber& operator=(const TestSubscriber&) = delete;

    // Waits (running the test's events) until the subscription is in place.
    bool waitUntilSubscribed(int timeoutMs = 10000);
    QList<Message> messages() const;
    QList<Message> messagesOn(const QByteArray& topic) const;

private:
    static void onConnect(mosquitto*, void* self, int reason);
    static void onSubscribe(mosquitto*, void* self, int, int, const int*);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    void run(int port);

    mosquitto* mosq_ = nullptr;
    QByteArray filter_;
    mutable std::mutex mutex_;
    QList<Message> messages_;
    bool subscribed_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
