/*
 * Runs a mosquitto client on a thread of its own and collects what it receives for the test's
 * thread to read. That thread connects and loops; the callbacks run inside mosquitto_loop() and
 * fill messages_ and subscribed_, which mutex_ guards on both sides.
 */
#include "TestSubscriber.h"

#include <QTest>
#include <chrono>
#include <mosquitto.h>

TestSubscriber::TestSubscriber(int port, const QString& clientId, bool persistentSession,
                               const QByteArray& filter)
    : filter_(filter) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(clientId.toUtf8().constData(), !persistentSession, this);
    mosquitto_connect_callback_set(mosq_, &TestSubscriber::onConnect);
    mosquitto_subscribe_callback_set(mosq_, &TestSubscriber::onSubscribe);
    mosquitto_message_callback_set(mosq_, &TestSubscriber::onMessage);
    // Started last: the callbacks must be in place before the loop can call them.
    thread_ = std::thread([this, port] { run(port); });
}

TestSubscriber::~TestSubscriber() {
    stopping_ = true;
    // The join comes before the client is destroyed, since run() uses it until it sees stopping_.
    thread_.join();
    mosquitto_disconnect(mosq_);
    mosquitto_destroy(mosq_);
}

void TestSubscriber::run(int port) {
    bool connected = false;
    while (!stopping_) {
        if (!connected) {
            connected = mosquitto_connect(mosq_, "127.0.0.1", port, 10) == MOSQ_ERR_SUCCESS;
            if (!connected) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
        }
        // Waits up to 50 ms for traffic, so that stopping_ is looked at again soon. After an error
        // the subscription counts as lost until the broker confirms a new one.
        if (mosquitto_loop(mosq_, 50, 1) != MOSQ_ERR_SUCCESS) {
            connected = false;
            const std::lock_guard lock(mutex_);
            subscribed_ = false;
        }
    }
}

void TestSubscriber::onConnect(mosquitto* mosq, void* self, int reason) {
    // Subscribing here, not once at the start, renews the subscription on every new connection;
    // reason 0 means the broker accepted it.
    if (reason == 0)
        mosquitto_subscribe(mosq, nullptr, static_cast<TestSubscriber*>(self)->filter_.constData(),
                            1);
}

void TestSubscriber::onSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* subscriber = static_cast<TestSubscriber*>(self);
    const std::lock_guard lock(subscriber->mutex_);
    subscriber->subscribed_ = true;
}

void TestSubscriber::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* subscriber = static_cast<TestSubscriber*>(self);
    const std::lock_guard lock(subscriber->mutex_);
    // Copied, because the library frees the message after the callback.
    subscriber->messages_.append(
        {QByteArray(message->topic),
         QByteArray(static_cast<const char*>(message->payload), message->payloadlen),
         message->retain});
}

bool TestSubscriber::waitUntilSubscribed(int timeoutMs) {
    return QTest::qWaitFor(
        [this] {
            const std::lock_guard lock(mutex_);
            return subscribed_;
        },
        timeoutMs);
}

QList<TestSubscriber::Message> TestSubscriber::messages() const {
    const std::lock_guard lock(mutex_);
    return messages_;
}

QList<TestSubscriber::Message> TestSubscriber::messagesOn(const QByteArray& topic) const {
    QList<Message> found;
    for (const Message& message : messages())
        if (message.topic == topic)
            found.append(message);
    return found;
}
