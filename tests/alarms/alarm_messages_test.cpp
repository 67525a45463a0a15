#include "TestBroker.h"
#include "TestSubscriber.h"
#include "alarms/Alarms.h"
#include "remote/Backlog.h"
#include "remote/RemoteLogging.h"
#include "station/Station.h"
#include "store/Sqlite.h"
#include "support/FakeSerialPort.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The alarm messages of the station on a real mosquitto broker: every event stored for the
// broker arrives on calvenor/<station>/alarm, also those stored while the broker was away,
// and none of those counted while remote logging was off.
namespace {

constexpr int waitMs = 30000;
constexpr TimeUnit quick{std::chrono::milliseconds(10)};

QByteArray frame(double value) {
    QByteArray bytes("N");
    for (int i = 0; i < 8; ++i)
        bytes += QByteArray::number(value) + ",";
    return bytes;
}

struct Stored {
    std::int64_t id;
    std::int64_t channel;
    QString kind;
    double value;
    bool unsent;
};

std::vector<Stored> storedEvents(const QString& store) {
    sqlite::Connection db(store, sqlite::Connection::Mode::ReadOnly);
    sqlite::Statement query =
        db.prepare("SELECT id, channel, kind, value, unsent FROM alarm_events ORDER BY id");
    std::vector<Stored> rows;
    while (query.step())
        rows.push_back({query.integer(0), query.integer(1), query.text(2),
                        std::get<double>(query.value(3)), query.integer(4) != 0});
    return rows;
}

// The ids of the alarm messages received, each once.
QSet<qint64> receivedIds(const TestSubscriber& subscriber) {
    QSet<qint64> ids;
    for (const TestSubscriber::Message& m : subscriber.messagesOn("calvenor/lab-1/alarm"))
        ids.insert(
            QJsonDocument::fromJson(m.payload).object().value(QStringLiteral("id")).toInteger());
    return ids;
}

} // namespace

class AlarmMessagesTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void everyStoredEventArrivesAcrossAnOutage();

private:
    void alarmsAndEnds(int times);

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TestBroker> broker_;
    std::unique_ptr<TestSubscriber> subscriber_;
    std::unique_ptr<FakeSerialPort> port_;
    std::unique_ptr<Station> station_;
};

void AlarmMessagesTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    TestBroker::Options options;
    options.persistence = true;
    broker_ = std::make_unique<TestBroker>(dir_->filePath(QStringLiteral("broker")), options);
    QVERIFY2(broker_->problem().isEmpty(), qPrintable(broker_->problem()));
    QVERIFY2(broker_->start(), qPrintable(broker_->problem()));
    subscriber_ = std::make_unique<TestSubscriber>(broker_->readerPort(),
                                                   QStringLiteral("alarm-reader"), true);
    QVERIFY(subscriber_->waitUntilSubscribed());

    QFile settings(dir_->filePath(QStringLiteral("calvenor.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[remote]\nurl = mqtt://127.0.0.1:" + QByteArray::number(broker_->port()) +
                   "\nstation = lab-1\n[alarms]\nmqtt = true\n");
    settings.close();
    port_ = std::make_unique<FakeSerialPort>();
    station_ = std::make_unique<Station>(*port_, dir_->filePath(QStringLiteral("brel.mdb")), quick);
    station_->setFlex();
    station_->fillGrid();
    station_->setChannelDefaults();
    station_->startFeatures();
    QVERIFY(station_->start());
}

void AlarmMessagesTest::cleanup() {
    if (station_)
        station_->closeForExit();
    station_.reset();
    port_.reset();
    subscriber_.reset();
    broker_.reset();
    dir_.reset();
}

// Each time, every channel leaves its band and comes back: sixteen events.
void AlarmMessagesTest::alarmsAndEnds(int times) {
    for (int i = 0; i < times; ++i) {
        port_->receive(frame(45 + i % 3));
        station_->model().flushChanges();
        port_->receive(frame(30));
        station_->model().flushChanges();
    }
}

void AlarmMessagesTest::everyStoredEventArrivesAcrossAnOutage() {
    const QString store = dir_->filePath(QStringLiteral("brel.mdb"));
    alarmsAndEnds(1); // remote logging off: stored, never published
    QCOMPARE(storedEvents(store).size(), size_t(16));
    station_->remote().setPublishing(true);
    alarmsAndEnds(2);
    QVERIFY(QTest::qWaitFor([&] { return receivedIds(*subscriber_).size() == 32; }, waitMs));

    // The broker goes away; the events go on and wait in the record file.
    QTRY_VERIFY_WITH_TIMEOUT(broker_->saved(), waitMs);
    broker_->kill();
    alarmsAndEnds(3);
    QTRY_VERIFY_WITH_TIMEOUT(station_->reports().failing(Reports::Source::Remote), waitMs);
    QVERIFY(Backlog(store).pendingAlarms() >= 48);
    QVERIFY2(broker_->start(), qPrintable(broker_->problem()));
    alarmsAndEnds(1);

    const std::vector<Stored> stored = storedEvents(store);
    QCOMPARE(stored.size(), size_t(16 * 7));
    QSet<qint64> published;
    for (std::size_t i = 16; i < stored.size(); ++i)
        published.insert(stored[i].id);
    QVERIFY(QTest::qWaitFor([&] { return receivedIds(*subscriber_) == published; }, waitMs));
    QTRY_COMPARE_WITH_TIMEOUT(Backlog(store).pendingAlarms(), std::int64_t(0), waitMs);
    QVERIFY(std::none_of(stored.begin(), stored.begin() + 16,
                         [](const Stored& s) { return s.unsent; }));

    // A message says what the file holds.
    const Stored& last = stored.back();
    QJsonObject message;
    for (const TestSubscriber::Message& m : subscriber_->messagesOn("calvenor/lab-1/alarm")) {
        const QJsonObject payload = QJsonDocument::fromJson(m.payload).object();
        if (payload.value(QStringLiteral("id")).toInteger() == last.id)
            message = payload;
        QVERIFY(!m.retained);
    }
    QCOMPARE(message.value(QStringLiteral("station")).toString(), QStringLiteral("lab-1"));
    QCOMPARE(message.value(QStringLiteral("channel")).toInteger(), last.channel);
    QCOMPARE(message.value(QStringLiteral("event")).toString(), last.kind);
    QCOMPARE(message.value(QStringLiteral("limit")).toString(), QStringLiteral("high"));
    QCOMPARE(message.value(QStringLiteral("limit_value")).toInteger(), 40);
    QCOMPARE(message.value(QStringLiteral("value")).toDouble(), last.value);
    QVERIFY(message.contains(QStringLiteral("time")) && message.contains(QStringLiteral("since")));
    // The broker's log shows that the station sent them with QoS 1, not retained.
    const QString log = broker_->log();
    QVERIFY2(log.contains(QRegularExpression(
                 QStringLiteral("Received PUBLISH from calvenor-lab-1 \\(d\\d, q1, r0, m\\d+, "
                                "'calvenor/lab-1/alarm'"))),
             qPrintable(log.right(2000)));
    QVERIFY(!log.contains(QRegularExpression(
        QStringLiteral("Received PUBLISH from calvenor-lab-1 \\(d\\d, q[02], r\\d, m\\d+, "
                       "'calvenor/lab-1/alarm'"))));
}

QTEST_GUILESS_MAIN(AlarmMessagesTest)
#include "alarm_messages_test.moc"
