#include "RemoteStation.h"
#include "TestBroker.h"
#include "TestSubscriber.h"
#include "store/RecordText.h"
#include "remote/Payloads.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

// Publishing against a real broker: every record, in order, with its stored values, and
// none lost when the broker goes away, the station ends or the box is unticked meanwhile.
namespace {

constexpr int waitMs = 30000;
const QByteArray recordTopic = "calvenor/lab-1/record";
const QByteArray stateTopic = "calvenor/lab-1/state";
const QByteArray statusTopic = "calvenor/lab-1/status";

QJsonObject json(const QByteArray& payload) {
    return QJsonDocument::fromJson(payload).object();
}

// The serial numbers of the records received, in the order received.
QList<qint64> serials(const TestSubscriber& subscriber) {
    QList<qint64> found;
    for (const TestSubscriber::Message& m : subscriber.messagesOn(recordTopic))
        found.append(json(m.payload).value(QStringLiteral("sr_no")).toInteger());
    return found;
}

// The distinct serial numbers in the order they first arrived: at least once means a
// record may come again after a failure, never that one is missing or out of order.
QList<qint64> firstArrivals(const QList<qint64>& received) {
    QList<qint64> first;
    for (const qint64 serial : received)
        if (!first.contains(serial))
            first.append(serial);
    return first;
}

QList<qint64> range(qint64 from, qint64 to) {
    QList<qint64> numbers;
    for (qint64 n = from; n <= to; ++n)
        numbers.append(n);
    return numbers;
}

// The time stored with each record, to the millisecond, as a payload gives it, by serial
// number.
QHash<qint64, QString> storedTimes(const QString& store) {
    QHash<qint64, QString> times;
    sqlite::Connection db(store, sqlite::Connection::Mode::ReadOnly);
    sqlite::Statement read = db.prepare("SELECT \"Sr No\", TimeMs, TimeAndDate FROM log");
    while (read.step())
        times.insert(read.text(0).toLongLong(),
                     payloadTime(QDateTime::fromMSecsSinceEpoch(
                         read.integer(1), Qt::OffsetFromUTC,
                         parseStoredDateTime(read.text(2)).offsetFromUtc())));
    return times;
}

bool waitForSerials(const TestSubscriber& subscriber, const QList<qint64>& wanted) {
    return QTest::qWaitFor([&] { return firstArrivals(serials(subscriber)) == wanted; }, waitMs);
}

} // namespace

class RemotePublishingTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void everyRecordArrivesWithItsStoredValues();
    void recordsWaitForABrokerThatIsDown();
    void brokerKilledMidStreamLosesNothing();
    void backlogOutlivesTheStation();
    void recordsLoggedWhileUntickedAreNotPublished();
    void deleteAllClearsTheBacklog();
    void stateIsRetainedAtMostOnceASecond();
    void noTwoRecordsShareATime();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TestBroker> broker_;
    std::unique_ptr<RemoteStation> station_;
    std::unique_ptr<TestSubscriber> subscriber_;

    void setUp(TestBroker::Options options = {}, bool brokerRunning = true,
               TimeUnit unit = RemoteStation::quick);
};

void RemotePublishingTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void RemotePublishingTest::cleanup() {
    station_.reset();
    subscriber_.reset();
    broker_.reset();
    dir_.reset();
}

// The subscriber is in place before anything is published. For a broker that is down
// when the test begins, it keeps the subscriber's session from the run before.
void RemotePublishingTest::setUp(TestBroker::Options options, bool brokerRunning, TimeUnit unit) {
    options.persistence = options.persistence || !brokerRunning;
    broker_ = std::make_unique<TestBroker>(dir_->filePath(QStringLiteral("broker")), options);
    QVERIFY2(broker_->problem().isEmpty(), qPrintable(broker_->problem()));
    QVERIFY2(broker_->start(), qPrintable(broker_->problem()));
    subscriber_ = std::make_unique<TestSubscriber>(broker_->readerPort(),
                                                   QStringLiteral("test-reader"), true);
    QVERIFY(subscriber_->waitUntilSubscribed());
    if (!brokerRunning)
        broker_->stop();
    station_ = std::make_unique<RemoteStation>(dir_->path(), unit);
    station_->writeSettings(RemoteStation::remoteSection(broker_->port()));
    station_->startUp();
}

void RemotePublishingTest::everyRecordArrivesWithItsStoredValues() {
    setUp();
    station_->tick(true);
    for (int i = 0; i < 60; ++i) {
        station_->log();
        if (i % 10 == 0)
            QTest::qWait(5);
    }
    QVERIFY(waitForSerials(*subscriber_, range(1, 60)));
    QCOMPARE(serials(*subscriber_), range(1, 60));

    const std::vector<StoredRecord> stored = station_->stored();
    const QHash<qint64, QString> times = storedTimes(station_->storePath());
    const QList<TestSubscriber::Message> records = subscriber_->messagesOn(recordTopic);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const QJsonObject payload = json(records[qsizetype(i)].payload);
        QVERIFY(!records[qsizetype(i)].retained);
        QCOMPARE(payload.value(QStringLiteral("station")).toString(), QStringLiteral("lab-1"));
        QCOMPARE(payload.value(QStringLiteral("sr_no")).toInteger(),
                 storedText(stored[i].fields[0]).toLongLong());
        QCOMPARE(payload.value(QStringLiteral("time")).toString(),
                 times.value(storedText(stored[i].fields[0]).toLongLong()));
        const QJsonArray temps = payload.value(QStringLiteral("temps")).toArray();
        QCOMPARE(temps.size(), 8);
        for (int k = 0; k < 8; ++k)
            QCOMPARE(temps[k].toDouble(), std::get<double>(stored[i].fields[std::size_t(2 + k)]));
    }
    // Every record acknowledged is marked so in the file.
    QTRY_COMPARE_WITH_TIMEOUT(station_->pending(), std::int64_t(0), waitMs);

    station_->tick(false);
    QTRY_VERIFY_WITH_TIMEOUT(!subscriber_->messagesOn(statusTopic).isEmpty() &&
                                 subscriber_->messagesOn(statusTopic).last().payload == "offline",
                             waitMs);
    const QList<TestSubscriber::Message> status = subscriber_->messagesOn(statusTopic);
    QCOMPARE(status.first().payload, QByteArray("online"));
    // A clean end: DISCONNECT, so the broker sends no will; and no subscription ever. The
    // offline status comes before the DISCONNECT, so the broker may log it a little later.
    QTRY_VERIFY2_WITH_TIMEOUT(
        broker_->log().contains(QLatin1String("Received DISCONNECT from calvenor-lab-1")),
        qPrintable(broker_->log().right(3000)), waitMs);
    QVERIFY(!broker_->log().contains(QLatin1String("Received SUBSCRIBE from calvenor-lab-1")));
    for (const RecordingReports::Shown& shown : station_->reports.shown)
        QFAIL(qPrintable(shown.message));

    // Retained: a consumer that comes later is told the station is offline.
    TestSubscriber late(broker_->readerPort(), QStringLiteral("late-reader"));
    QTRY_VERIFY_WITH_TIMEOUT(!late.messagesOn(statusTopic).isEmpty(), waitMs);
    QCOMPARE(late.messagesOn(statusTopic).first().payload, QByteArray("offline"));
    QVERIFY(late.messagesOn(statusTopic).first().retained);
    QVERIFY(late.messagesOn(recordTopic).isEmpty());
}

void RemotePublishingTest::recordsWaitForABrokerThatIsDown() {
    setUp({}, false);
    station_->tick(true);
    station_->log(5);
    // Several attempts fail meanwhile (at 0, 1 and 3 s); the operator is told once.
    QTRY_COMPARE_WITH_TIMEOUT(station_->reports.failures().size(), 1, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(station_->reports.streakLength(Reports::Source::Remote) >= 3, waitMs);
    station_->log(5);
    QCOMPARE(station_->reports.failures().size(), 1);
    const QString failure = station_->reports.failures().first().message;
    QVERIFY2(failure.contains(QStringLiteral("mqtt://127.0.0.1:%1").arg(broker_->port())),
             qPrintable(failure));
    QVERIFY2(failure.contains(QLatin1String("cannot be reached")), qPrintable(failure));
    QCOMPARE(station_->pending(), std::int64_t(10));

    QVERIFY2(broker_->start(), qPrintable(broker_->problem()));
    QVERIFY(waitForSerials(*subscriber_, range(1, 10)));
    QTRY_COMPARE_WITH_TIMEOUT(station_->reports.news().size(), 1, waitMs);
    const QString news = station_->reports.news().first().message;
    QVERIFY2(news.contains(QLatin1String("works again")) &&
                 news.contains(QLatin1String("10 records were sent")),
             qPrintable(news));
    station_->log(3);
    QVERIFY(waitForSerials(*subscriber_, range(1, 13)));
}

void RemotePublishingTest::brokerKilledMidStreamLosesNothing() {
    TestBroker::Options options;
    options.persistence = true;
    setUp(options);
    station_->tick(true);
    QTimer logging;
    connect(&logging, &QTimer::timeout, [this] { station_->log(); });
    logging.start(20);
    QTRY_VERIFY_WITH_TIMEOUT(serials(*subscriber_).size() >= 30, waitMs);

    // Logging goes on while the broker is away, and until publishing works again. The
    // station may connect again before the test's reader does: the broker queues the
    // records for the reader only once it has saved the reader's session.
    QTRY_VERIFY_WITH_TIMEOUT(broker_->saved(), waitMs);
    broker_->kill();
    QTRY_COMPARE_WITH_TIMEOUT(station_->reports.failures().size(), 1, waitMs);
    QVERIFY2(broker_->start(), qPrintable(broker_->problem()));
    QTRY_COMPARE_WITH_TIMEOUT(station_->reports.news().size(), 1, waitMs);
    logging.stop();
    const qint64 last = station_->model.lastSerial();
    QVERIFY(waitForSerials(*subscriber_, range(1, last)));
    QCOMPARE(station_->reports.failures().size(), 1);
}

void RemotePublishingTest::backlogOutlivesTheStation() {
    setUp({}, false);
    station_->tick(true);
    station_->log(20);
    QCOMPARE(station_->pending(), std::int64_t(20));
    station_->end();

    // Started again, with the box unticked until the operator ticks it.
    station_->startUp();
    QVERIFY(!station_->box());
    station_->log(4);
    QCOMPARE(station_->pending(), std::int64_t(20));
    QVERIFY2(broker_->start(), qPrintable(broker_->problem()));
    station_->tick(true);
    station_->log(3);
    QVERIFY(waitForSerials(*subscriber_, range(1, 20) + range(25, 27)));
    QTRY_COMPARE_WITH_TIMEOUT(station_->pending(), std::int64_t(0), waitMs);
}

void RemotePublishingTest::recordsLoggedWhileUntickedAreNotPublished() {
    setUp();
    station_->tick(true);
    station_->log(5);
    QVERIFY(waitForSerials(*subscriber_, range(1, 5)));
    station_->tick(false);
    station_->log(5);
    station_->tick(true);
    station_->log(5);
    QVERIFY(waitForSerials(*subscriber_, range(1, 5) + range(11, 15)));
    QTest::qWait(500);
    QCOMPARE(serials(*subscriber_), range(1, 5) + range(11, 15));
}

void RemotePublishingTest::deleteAllClearsTheBacklog() {
    setUp({}, false);
    station_->tick(true);
    station_->log(10);
    station_->deleteAll();
    station_->log(3);
    QCOMPARE(station_->pending(), std::int64_t(3));
    QVERIFY2(broker_->start(), qPrintable(broker_->problem()));
    QVERIFY(waitForSerials(*subscriber_, range(1, 3)));

    // While connected: what follows the delete is sent, from serial 1 again.
    station_->log(40);
    station_->deleteAll();
    station_->log(5);
    QTRY_VERIFY_WITH_TIMEOUT(
        serials(*subscriber_).size() >= 5 && serials(*subscriber_).last(5) == range(1, 5), waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(station_->pending(), std::int64_t(0), waitMs);
}

void RemotePublishingTest::stateIsRetainedAtMostOnceASecond() {
    // A second lasts 100 ms: long beside the test's steps of 5 ms.
    constexpr TimeUnit unit(std::chrono::milliseconds(100));
    setUp({}, true, unit);
    station_->tick(true);
    QElapsedTimer elapsed;
    elapsed.start();
    int step = 0;
    while (elapsed.elapsed() < unit.of(std::chrono::seconds(3)).count()) {
        station_->model.setValue(step % 8, QString::number(step), step);
        station_->model.setSetPoint(0, std::int16_t(step % 100));
        ++step;
        QTest::qWait(5);
    }
    station_->model.setLow(3, 12);
    const qint64 changedFor = elapsed.elapsed();
    QTest::qWait(int(unit.of(std::chrono::milliseconds(1500)).count()));
    const QList<TestSubscriber::Message> states = subscriber_->messagesOn(stateTopic);
    QVERIFY(states.size() >= 2);
    QVERIFY2(states.size() <= changedFor / unit.second().count() + 2,
             qPrintable(QString::number(states.size())));
    // The last state is the station's last.
    const QJsonObject last = json(states.last().payload);
    const QJsonArray channels = last.value(QStringLiteral("channels")).toArray();
    QCOMPARE(channels.size(), 8);
    QCOMPARE(channels[3].toObject().value(QStringLiteral("low")).toInt(), 12);
    QCOMPARE(channels[0].toObject().value(QStringLiteral("set_point")).toInt(),
             station_->model.channel(0).setPoint);

    TestSubscriber late(broker_->readerPort(), QStringLiteral("late-reader"));
    QTRY_VERIFY_WITH_TIMEOUT(!late.messagesOn(stateTopic).isEmpty(), waitMs);
    QVERIFY(late.messagesOn(stateTopic).first().retained);
    QCOMPARE(late.messagesOn(stateTopic).first().payload, states.last().payload);
}

// Consumers key records by station and time. Bursts logged within one millisecond, with
// the clock set back, before and after a restart, from the backlog and live: every record
// arrives with a time of its own, later than the one before, and the time stored with it,
// however often and whenever it is sent.
void RemotePublishingTest::noTwoRecordsShareATime() {
    setUp({}, false);
    const QDateTime at(QDate(2026, 12, 22), QTime(12, 38, 22, 500), Qt::OffsetFromUTC, 3600);
    station_->tick(true);
    station_->log(20, at);
    station_->restart();
    station_->tick(true);
    station_->log(20, at.addSecs(-3600));
    QVERIFY2(broker_->start(), qPrintable(broker_->problem()));
    QVERIFY(waitForSerials(*subscriber_, range(1, 40)));
    station_->log(20, at.addSecs(-7200));
    QVERIFY(waitForSerials(*subscriber_, range(1, 60)));

    const QHash<qint64, QString> stored = storedTimes(station_->storePath());
    QDateTime previous;
    QHash<qint64, QString> first;
    for (const TestSubscriber::Message& m : subscriber_->messagesOn(recordTopic)) {
        const QJsonObject payload = json(m.payload);
        const qint64 serial = payload.value(QStringLiteral("sr_no")).toInteger();
        const QString text = payload.value(QStringLiteral("time")).toString();
        QCOMPARE(text, stored.value(serial));
        if (first.contains(serial))
            continue;
        first.insert(serial, text);
        const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
        QVERIFY2(!previous.isValid() || time > previous,
                 qPrintable(QStringLiteral("record %1 at %2").arg(serial).arg(text)));
        previous = time;
    }
    QCOMPARE(first.size(), 60);
    QCOMPARE(first.value(1), QStringLiteral("2026-12-22T12:38:22.500+01:00"));
    QCOMPARE(first.value(60), QStringLiteral("2026-12-22T12:38:22.559+01:00"));
}

QTEST_GUILESS_MAIN(RemotePublishingTest)
#include "remote_publishing_test.moc"
