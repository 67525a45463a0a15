/*
 * Runs a station against a real MQTT broker and checks what a separate subscriber receives and
 * what the station's store holds afterwards. A test calls setUp, which starts the broker,
 * subscribes a reader, takes the broker down again if asked to, and only then starts the station.
 * The test ticks the box, logs records and waits on the received serial numbers, the pending count
 * or the operator's reports. Helpers turn payloads and the store into comparable lists and maps.
 * The waits run the event loop, so station, timers and subscriber make progress during them.
 */
#include "RemoteStation.h"
#include "TestBroker.h"
#include "TestSubscriber.h"
#include "remote/Payloads.h"
#include "store/RecordText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Publishing against a real broker: every record, in order, with its stored values, and
// none lost when the broker goes away, the station ends or the box is unticked meanwhile.
namespace {

// The upper bound for each wait on a condition. Such a wait ends as soon as its condition holds,
// so a passing test does not sit it out.
constexpr int waitMs = 30000;
const QByteArray recordTopic = "calvenor/lab-1/record";
const QByteArray stateTopic = "calvenor/lab-1/state";
const QByteArray statusTopic = "calvenor/lab-1/status";

// A payload that is no JSON object gives an empty object, so bad JSON shows up as missing values
// in the comparisons that follow.
QJsonObject json(const QByteArray& payload) {
    return QJsonDocument::fromJson(payload).object();
}

// The serial numbers of the records received, in the order received.
QList<qint64> serials(const TestSubscriber& subscriber) {
    // A payload without sr_no counts as serial 0. The ranges the tests expect start at 1 or later,
    // so such a record makes a comparison fail instead of being skipped.
    QList<qint64> found;
    for (const TestSubscriber::Message& m : subscriber.messagesOn(recordTopic))
        found.append(json(m.payload).value(QStringLiteral("sr_no")).toInteger());
    return found;
}

// The distinct serial numbers in the order they first arrived: at least once means a
// record may come again after a failure, never that one is missing or out of order.
QList<qint64> firstArrivals(const QList<qint64>& received) {
    // Received 1, 2, 3, 2, 3, 4 this gives 1, 2, 3, 4, which passes as range(1, 4). Received 1, 3,
    // 2 it stays 1, 3, 2, so a wrong order is still caught.
    QList<qint64> first;
    for (const qint64 serial : received)
        if (!first.contains(serial))
            first.append(serial);
    return first;
}

// Both ends are included: range(25, 27) is 25, 26, 27. If from is above to, the list is empty.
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
    // Opened read-only and apart from the station's own access, so the expected times come from
    // the file and not from the station's memory.
    sqlite::Connection db(store, sqlite::Connection::Mode::ReadOnly);
    sqlite::Statement read = db.prepare("SELECT \"Sr No\", TimeMs, TimeAndDate FROM log");
    // TimeMs gives the instant, and the text in TimeAndDate supplies only the offset from UTC.
    // Both are needed: the milliseconds alone do not tell which local time the payload should
    // show.
    while (read.step())
        times.insert(read.text(0).toLongLong(),
                     payloadTime(QDateTime::fromMSecsSinceEpoch(
                         read.integer(1), Qt::OffsetFromUTC,
                         parseStoredDateTime(read.text(2)).offsetFromUtc())));
    return times;
}

// What Home Assistant's MQTT sensor documents for a discovery config, as far as the
// station's configs use it: the keys it knows, which of them are text, and the rules
// that tie some together. Returns what breaks them, or nothing.
QStringList breachesOfTheSensorSchema(const QJsonObject& config) {
    static const QStringList texts{QStringLiteral("name"),
                                   QStringLiteral("unique_id"),
                                   QStringLiteral("state_topic"),
                                   QStringLiteral("value_template"),
                                   QStringLiteral("device_class"),
                                   QStringLiteral("state_class"),
                                   QStringLiteral("unit_of_measurement"),
                                   QStringLiteral("availability_topic"),
                                   QStringLiteral("payload_available"),
                                   QStringLiteral("payload_not_available"),
                                   QStringLiteral("object_id"),
                                   QStringLiteral("icon"),
                                   QStringLiteral("entity_category"),
                                   QStringLiteral("json_attributes_topic"),
                                   QStringLiteral("json_attributes_template"),
                                   QStringLiteral("availability_mode"),
                                   QStringLiteral("availability_template"),
                                   QStringLiteral("encoding")};
    static const QStringList objects{QStringLiteral("device"), QStringLiteral("origin")};
    static const QStringList deviceKeys{
        QStringLiteral("identifiers"),   QStringLiteral("connections"),
        QStringLiteral("name"),          QStringLiteral("manufacturer"),
        QStringLiteral("model"),         QStringLiteral("model_id"),
        QStringLiteral("sw_version"),    QStringLiteral("hw_version"),
        QStringLiteral("serial_number"), QStringLiteral("suggested_area"),
        QStringLiteral("via_device"),    QStringLiteral("configuration_url")};
    static const QStringList stateClasses{QStringLiteral("measurement"), QStringLiteral("total"),
                                          QStringLiteral("total_increasing")};
    static const QStringList temperatureUnits{QStringLiteral("°C"), QStringLiteral("°F"),
                                              QStringLiteral("K")};
    QStringList breaches;
    // A key in neither list is a breach as well, so a config that gains a new key needs that key
    // added to the lists above.
    for (auto it = config.begin(); it != config.end(); ++it) {
        if (texts.contains(it.key())) {
            // Empty text breaks the rule too, although the message says only that the value is no
            // text.
            if (!it.value().isString() || it.value().toString().isEmpty())
                breaches << it.key() + QStringLiteral(" is no text");
        } else if (objects.contains(it.key())) {
            if (!it.value().isObject())
                breaches << it.key() + QStringLiteral(" is no map");
        } else {
            breaches << it.key() + QStringLiteral(" is not a key of an MQTT sensor");
        }
    }
    // Checks one topic key. An absent key is a breach only if it is required; a present one must
    // be free of + and #, which MQTT allows in subscription filters but not in the name of a topic
    // published to.
    const auto topic = [&](const char* key, bool required) {
        const QString name = QString::fromLatin1(key);
        const QString value = config.value(name).toString();
        if (!config.contains(name)) {
            if (required)
                breaches << name + QStringLiteral(" is missing");
        } else if (value.contains(u'+') || value.contains(u'#')) {
            breaches << name + QStringLiteral(" is a filter, not a topic");
        }
    };
    topic("state_topic", true);
    topic("availability_topic", false);
    // Narrower than Home Assistant itself: temperature is the one device class accepted here. A
    // missing unit reads as empty text, which is not among the units, so it is a breach as well.
    if (config.contains(QStringLiteral("device_class")) &&
        (config.value(QStringLiteral("device_class")) != QStringLiteral("temperature") ||
         !temperatureUnits.contains(
             config.value(QStringLiteral("unit_of_measurement")).toString())))
        breaches << QStringLiteral("a temperature is in °C, °F or K");
    if (config.contains(QStringLiteral("state_class")) &&
        !stateClasses.contains(config.value(QStringLiteral("state_class")).toString()))
        breaches << QStringLiteral("state_class is none of Home Assistant's");
    // Without a device this is an empty object and the loop finds nothing to report. The contains
    // checks below likewise apply the rules for device and origin only to a config that has them.
    const QJsonObject device = config.value(QStringLiteral("device")).toObject();
    for (const QString& key : device.keys())
        if (!deviceKeys.contains(key))
            breaches << key + QStringLiteral(" is not a key of a device");
    // One string or a list with at least one entry will do; an empty list would leave nothing to
    // tell the device by.
    const QJsonValue identifiers = device.value(QStringLiteral("identifiers"));
    if (config.contains(QStringLiteral("device")) &&
        !(identifiers.isString() || (identifiers.isArray() && !identifiers.toArray().isEmpty())))
        breaches << QStringLiteral("a device has identifiers");
    if (config.contains(QStringLiteral("origin")) &&
        !config.value(QStringLiteral("origin")).toObject().value(QStringLiteral("name")).isString())
        breaches << QStringLiteral("an origin has a name");
    return breaches;
}

// Waits until the distinct serials equal the wanted list exactly. Repeats are tolerated, but a
// record too many, missing or out of order keeps the lists unequal, and the result is false after
// waitMs. For wanted 1 to 4, received 1, 2, 2, 3, 4 is true and received 1, 2, 4 is not.
bool waitForSerials(const TestSubscriber& subscriber, const QList<qint64>& wanted) {
    return QTest::qWaitFor([&] { return firstArrivals(serials(subscriber)) == wanted; }, waitMs);
}

} // namespace

// Qt Test runs the private slots as tests, with init before and cleanup after each, so no test may
// count on what another left behind.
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
    void homeAssistantFindsEveryChannelRetained();
    void noTwoRecordsShareATime();

private:
    // Empty until init and setUp fill them, and emptied again by cleanup in an order that matters
    // there.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TestBroker> broker_;
    std::unique_ptr<RemoteStation> station_;
    std::unique_ptr<TestSubscriber> subscriber_;

    // With brokerRunning false the broker is left stopped but ready to start again. The unit is
    // how long the station's second lasts, so a test can shorten the station's delays.
    void setUp(TestBroker::Options options = {}, bool brokerRunning = true,
               TimeUnit unit = RemoteStation::quick);
};

// A new folder for each test holds the broker's data, the settings and the station's files, so
// serial numbers begin at 1 again.
void RemotePublishingTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

// The station goes first, while a broker that is running can still take its goodbye. The folder
// goes last, because broker and station keep files in it. A test that stopped early may have left
// pointers empty; resetting those does nothing.
void RemotePublishingTest::cleanup() {
    station_.reset();
    subscriber_.reset();
    broker_.reset();
    dir_.reset();
}

// The subscriber is in place before anything is published. For a broker that is down
// when the test begins, it keeps the subscriber's session from the run before.
void RemotePublishingTest::setUp(TestBroker::Options options, bool brokerRunning, TimeUnit unit) {
    // Without persistence, the subscriber's session would be gone when the broker stops, and
    // records sent soon after the next start could miss the reader.
    options.persistence = options.persistence || !brokerRunning;
    broker_ = std::make_unique<TestBroker>(dir_->filePath(QStringLiteral("broker")), options);
    QVERIFY2(broker_->problem().isEmpty(), qPrintable(broker_->problem()));
    // Started even for a test that wants it down, because the reader must have subscribed once
    // before there is a session to keep.
    QVERIFY2(broker_->start(), qPrintable(broker_->problem()));
    subscriber_ = std::make_unique<TestSubscriber>(broker_->readerPort(),
                                                   QStringLiteral("test-reader"), true);
    QVERIFY(subscriber_->waitUntilSubscribed());
    // Only after the subscription is confirmed: stopping earlier could leave the broker without
    // the session that the test relies on.
    if (!brokerRunning)
        broker_->stop();
    // The settings name the broker's port, so the broker has to exist first, and they are written
    // before startUp. A broker started again later must listen on this same port for the station
    // to find it.
    station_ = std::make_unique<RemoteStation>(dir_->path(), unit);
    station_->writeSettings(RemoteStation::remoteSection(broker_->port()));
    station_->startUp();
}

void RemotePublishingTest::everyRecordArrivesWithItsStoredValues() {
    setUp();
    station_->tick(true);
    for (int i = 0; i < 60; ++i) {
        station_->log();
        // After records 1, 11, 21, 31, 41 and 51 the event loop gets about 5 ms, so publishing
        // mixes with logging instead of starting after the whole burst.
        if (i % 10 == 0)
            QTest::qWait(5);
    }
    QVERIFY(waitForSerials(*subscriber_, range(1, 60)));
    // Stricter than the wait before it, which allows repeats: with no failure of the connection,
    // each record must have come exactly once.
    QCOMPARE(serials(*subscriber_), range(1, 60));

    const std::vector<StoredRecord> stored = station_->stored();
    const QHash<qint64, QString> times = storedTimes(station_->storePath());
    const QList<TestSubscriber::Message> records = subscriber_->messagesOn(recordTopic);
    // Pairing by index works because the serials were just shown to be exactly 1 to 60 in order.
    // The comparison of sr_no below confirms it for each pair.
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
        // Channel k is stored in field 2 + k, so the eight readings are fields 2 to 9. A field
        // that holds no double makes std::get throw, which fails the test.
        for (int k = 0; k < 8; ++k)
            QCOMPARE(temps[k].toDouble(), std::get<double>(stored[i].fields[std::size_t(2 + k)]));
    }
    // Every record acknowledged is marked so in the file.
    QTRY_COMPARE_WITH_TIMEOUT(station_->pending(), std::int64_t(0), waitMs);

    station_->tick(false);
    // The check for an empty list comes first because last() must not be called on one.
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
    // A run without trouble tells the operator nothing. The first report there is fails the test
    // with its own text.
    for (const RecordingReports::Shown& shown : station_->reports.shown)
        QFAIL(qPrintable(shown.message));

    // Retained: a consumer that comes later is told the station is offline.
    TestSubscriber late(broker_->readerPort(), QStringLiteral("late-reader"));
    QTRY_VERIFY_WITH_TIMEOUT(!late.messagesOn(statusTopic).isEmpty(), waitMs);
    QCOMPARE(late.messagesOn(statusTopic).first().payload, QByteArray("offline"));
    QVERIFY(late.messagesOn(statusTopic).first().retained);
    // Records are not retained: the new subscriber gets the kept status but none of the 60 records
    // sent before it came.
    QVERIFY(late.messagesOn(recordTopic).isEmpty());
}

void RemotePublishingTest::recordsWaitForABrokerThatIsDown() {
    setUp({}, false);
    station_->tick(true);
    station_->log(5);
    // Several attempts fail meanwhile (at 0, 1 and 3 s); the operator is told once.
    QTRY_COMPARE_WITH_TIMEOUT(station_->reports.failures().size(), 1, waitMs);
    // Three failures in a row have been counted by now, yet the size checked below is still 1:
    // further attempts lengthen the streak without a new message.
    QTRY_VERIFY_WITH_TIMEOUT(station_->reports.streakLength(Reports::Source::Remote) >= 3, waitMs);
    station_->log(5);
    QCOMPARE(station_->reports.failures().size(), 1);
    const QString failure = station_->reports.failures().first().message;
    QVERIFY2(failure.contains(QStringLiteral("mqtt://127.0.0.1:%1").arg(broker_->port())),
             qPrintable(failure));
    QVERIFY2(failure.contains(QLatin1String("cannot be reached")), qPrintable(failure));
    // Both batches of five are waiting, the one logged before the failure was reported and the one
    // logged after it.
    QCOMPARE(station_->pending(), std::int64_t(10));

    QVERIFY2(broker_->start(), qPrintable(broker_->problem()));
    QVERIFY(waitForSerials(*subscriber_, range(1, 10)));
    // One report ends the outage, and its count covers the whole backlog of 5 + 5 records.
    QTRY_COMPARE_WITH_TIMEOUT(station_->reports.news().size(), 1, waitMs);
    const QString news = station_->reports.news().first().message;
    QVERIFY2(news.contains(QLatin1String("works again")) &&
                 news.contains(QLatin1String("10 records were sent")),
             qPrintable(news));
    // With the backlog gone, new records must still follow on, as 11 to 13.
    station_->log(3);
    QVERIFY(waitForSerials(*subscriber_, range(1, 13)));
}

void RemotePublishingTest::brokerKilledMidStreamLosesNothing() {
    TestBroker::Options options;
    options.persistence = true;
    setUp(options);
    station_->tick(true);
    QTimer logging;
    // The timer fires only while the event loop runs, which is during the waits below. It logs a
    // record about every 20 ms through the kill and the restart.
    connect(&logging, &QTimer::timeout, [this] { station_->log(); });
    logging.start(20);
    // Thirty records received show that the stream is well under way, so the kill hits the station
    // while it is publishing.
    QTRY_VERIFY_WITH_TIMEOUT(serials(*subscriber_).size() >= 30, waitMs);

    // Logging goes on while the broker is away, and until publishing works again. The
    // station may connect again before the test's reader does: the broker queues the
    // records for the reader only once it has saved the reader's session.
    QTRY_VERIFY_WITH_TIMEOUT(broker_->saved(), waitMs);
    broker_->kill();
    QTRY_COMPARE_WITH_TIMEOUT(station_->reports.failures().size(), 1, waitMs);
    QVERIFY2(broker_->start(), qPrintable(broker_->problem()));
    QTRY_COMPARE_WITH_TIMEOUT(station_->reports.news().size(), 1, waitMs);
    // Stopped before the last serial is read. If logging went on, records beyond that serial would
    // arrive and the exact comparison could fail.
    logging.stop();
    const qint64 last = station_->model.lastSerial();
    // Records whose acknowledgement was lost in the kill may come twice; the wait allows that, but
    // no gap and no change of order.
    QVERIFY(waitForSerials(*subscriber_, range(1, last)));
    QCOMPARE(station_->reports.failures().size(), 1);
}

void RemotePublishingTest::backlogOutlivesTheStation() {
    setUp({}, false);
    station_->tick(true);
    station_->log(20);
    // Taken before the station ends, so that the same count after the new start shows the backlog
    // was kept in the store.
    QCOMPARE(station_->pending(), std::int64_t(20));
    station_->end();

    // Started again, with the box unticked until the operator ticks it.
    station_->startUp();
    QVERIFY(!station_->box());
    // These become records 21 to 24. Logged with the box unticked, they do not join the backlog,
    // so the count stays at 20.
    station_->log(4);
    QCOMPARE(station_->pending(), std::int64_t(20));
    QVERIFY2(broker_->start(), qPrintable(broker_->problem()));
    station_->tick(true);
    station_->log(3);
    // The 20 kept records come first, then 25 to 27, logged after the tick. Records 21 to 24 are
    // left out for good.
    QVERIFY(waitForSerials(*subscriber_, range(1, 20) + range(25, 27)));
    QTRY_COMPARE_WITH_TIMEOUT(station_->pending(), std::int64_t(0), waitMs);
}

void RemotePublishingTest::recordsLoggedWhileUntickedAreNotPublished() {
    setUp();
    station_->tick(true);
    station_->log(5);
    QVERIFY(waitForSerials(*subscriber_, range(1, 5)));
    station_->tick(false);
    // Records 6 to 10, which must not be sent, neither now nor when the box is ticked again.
    station_->log(5);
    station_->tick(true);
    station_->log(5);
    QVERIFY(waitForSerials(*subscriber_, range(1, 5) + range(11, 15)));
    // The wait above ends the moment the list fits. This pause gives a stray record from 6 to 10,
    // or a repeat, time to show before the exact comparison.
    QTest::qWait(500);
    QCOMPARE(serials(*subscriber_), range(1, 5) + range(11, 15));
}

void RemotePublishingTest::deleteAllClearsTheBacklog() {
    setUp({}, false);
    station_->tick(true);
    station_->log(10);
    // Takes the ten waiting records with it and starts the serials again at 1, so the pending
    // count below is 3 and not 13.
    station_->deleteAll();
    station_->log(3);
    QCOMPARE(station_->pending(), std::int64_t(3));
    QVERIFY2(broker_->start(), qPrintable(broker_->problem()));
    QVERIFY(waitForSerials(*subscriber_, range(1, 3)));

    // While connected: what follows the delete is sent, from serial 1 again.
    station_->log(40);
    station_->deleteAll();
    station_->log(5);
    // firstArrivals is of no use here: serials 1 to 3 have been received before, so their second
    // coming would be dropped. The last five messages are compared instead, once there are five to
    // take.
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
    // Three station seconds are 300 ms. With steps of at least 5 ms that makes up to about 60
    // rounds of changes, far more than the states allowed.
    while (elapsed.elapsed() < unit.of(std::chrono::seconds(3)).count()) {
        station_->model.setValue(step % 8, QString::number(step), step);
        station_->model.setSetPoint(0, std::int16_t(step % 100));
        ++step;
        QTest::qWait(5);
    }
    // A last change right after the stream, likely within a second of the state sent before it. It
    // must be held back and still be sent, not dropped.
    station_->model.setLow(3, 12);
    const qint64 changedFor = elapsed.elapsed();
    // One and a half station seconds, here 150 ms, is longer than the gap between two states, so
    // the held back change has time to go out.
    QTest::qWait(int(unit.of(std::chrono::milliseconds(1500)).count()));
    const QList<TestSubscriber::Message> states = subscriber_->messagesOn(stateTopic);
    QVERIFY(states.size() >= 2);
    // The bound uses the time measured, as a slow machine stretches the loop. For 312 ms of
    // changes it is 312 / 100 + 2 = 5: one state per full second, one at the start and one for the
    // last change.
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
    // The broker keeps one retained message per topic, so a late consumer must get the newest
    // state, byte for byte.
    QCOMPARE(late.messagesOn(stateTopic).first().payload, states.last().payload);
}

// With discovery on, Home Assistant finds the eight channels as sensors of one device,
// named as the operator named them, from configs the broker keeps for it: a consumer that
// comes later gets them too. Each reads its channel's reading from the state, and is
// available while the station says it is online.
void RemotePublishingTest::homeAssistantFindsEveryChannelRetained() {
    setUp();
    // Replaces the settings that setUp wrote. The station is already running, so the new text has
    // to take effect when the box is ticked. The literal is split before F because F is a hex
    // digit and would otherwise be read as part of the escape \xb0.
    station_->writeSettings(
        RemoteStation::remoteSection(broker_->port(), "discovery = homeassistant\n") +
        "[channels]\nname1 = Kettle\nname4 = \"Mash tun, top\"\nunit = \xc2\xb0"
        "F\n");
    // Set before the tick, so that the states published from then on carry this reading for
    // channel 4.
    station_->model.setValue(3, QStringLiteral("151.5"), 151.5);
    station_->tick(true);
    QTRY_VERIFY_WITH_TIMEOUT(!subscriber_->messagesOn(stateTopic).isEmpty(), waitMs);

    // Subscribes only after a state has arrived, so it depends on the configs the broker has kept.
    TestSubscriber home(broker_->readerPort(), QStringLiteral("home-assistant"), false,
                        "homeassistant/#");
    QTRY_COMPARE_WITH_TIMEOUT(home.messages().size(), 8, waitMs);
    const QJsonObject state = json(subscriber_->messagesOn(stateTopic).last().payload);
    QStringList uniqueIds;
    for (int chan = 0; chan < 8; ++chan) {
        // Topics count channels from 1 while the loop counts from 0: chan 3 is looked for under
        // lab-1_temp4.
        const QByteArray topic =
            "homeassistant/sensor/lab-1_temp" + QByteArray::number(chan + 1) + "/config";
        const QList<TestSubscriber::Message> found = home.messagesOn(topic);
        QCOMPARE(found.size(), 1);
        QVERIFY(found[0].retained);
        const QJsonObject config = json(found[0].payload);
        const QStringList breaches = breachesOfTheSensorSchema(config);
        QVERIFY2(breaches.isEmpty(), qPrintable(breaches.join(QStringLiteral("; "))));
        QCOMPARE(config.value(QStringLiteral("state_topic")).toString(),
                 QString::fromUtf8(stateTopic));
        QCOMPARE(config.value(QStringLiteral("availability_topic")).toString(),
                 QString::fromUtf8(statusTopic));
        QCOMPARE(config.value(QStringLiteral("payload_available")).toString(),
                 QStringLiteral("online"));
        QCOMPARE(config.value(QStringLiteral("payload_not_available")).toString(),
                 QStringLiteral("offline"));
        QCOMPARE(config.value(QStringLiteral("device_class")).toString(),
                 QStringLiteral("temperature"));
        QCOMPARE(config.value(QStringLiteral("unit_of_measurement")).toString(),
                 QStringLiteral("°F"));
        QCOMPARE(config.value(QStringLiteral("device"))
                     .toObject()
                     .value(QStringLiteral("identifiers"))
                     .toArray(),
                 QJsonArray{QStringLiteral("calvenor_lab-1")});
        uniqueIds << config.value(QStringLiteral("unique_id")).toString();
        // The template reads this channel's reading from the state, as Home Assistant's
        // value_json would: {{ value_json.channels[k].reading }}.
        static const QRegularExpression reading(
            QStringLiteral(R"(^\{\{ value_json\.channels\[(\d)\]\.reading \}\}$)"));
        const QRegularExpressionMatch match =
            reading.match(config.value(QStringLiteral("value_template")).toString());
        QVERIFY(match.hasMatch());
        // Follows the index in the template into the real state. For chan 3 the template must lead
        // to the entry whose channel is 4, so a template that is off by one fails here.
        const QJsonObject channel =
            state.value(QStringLiteral("channels")).toArray()[match.captured(1).toInt()].toObject();
        QCOMPARE(channel.value(QStringLiteral("channel")).toInt(), chan + 1);
    }
    // Eight left after removing duplicates means that no two sensors share an id.
    uniqueIds.removeDuplicates();
    QCOMPARE(uniqueIds.size(), 8);
    // Taking the first message is allowed because the loop above found exactly one for each of the
    // eight topics.
    const auto configOf = [&](int chan) {
        return json(home.messagesOn("homeassistant/sensor/lab-1_temp" +
                                    QByteArray::number(chan + 1) + "/config")[0]
                        .payload);
    };
    // The settings name channels 1 and 4 only. The comma in the quoted name survives, and channel
    // 8, left unnamed, is called Sensor8.
    QCOMPARE(configOf(0).value(QStringLiteral("name")).toString(), QStringLiteral("Kettle"));
    QCOMPARE(configOf(3).value(QStringLiteral("name")).toString(), QStringLiteral("Mash tun, top"));
    QCOMPARE(configOf(7).value(QStringLiteral("name")).toString(), QStringLiteral("Sensor8"));
    const QJsonArray channels = state.value(QStringLiteral("channels")).toArray();
    QCOMPARE(channels[3].toObject().value(QStringLiteral("reading")).toDouble(), 151.5);
    QCOMPARE(channels[3].toObject().value(QStringLiteral("name")).toString(),
             QStringLiteral("Mash tun, top"));
    QCOMPARE(state.value(QStringLiteral("unit")).toString(), QStringLiteral("°F"));
    QCOMPARE(subscriber_->messagesOn(statusTopic).last().payload, QByteArray("online"));

    // Unticked, the station says it is offline: the sensors are unavailable.
    station_->tick(false);
    QTRY_COMPARE_WITH_TIMEOUT(subscriber_->messagesOn(statusTopic).last().payload,
                              QByteArray("offline"), waitMs);
}

// Consumers key records by station and time. Bursts logged within one millisecond, with
// the clock set back, before and after a restart, from the backlog and live: every record
// arrives with a time of its own, later than the one before, and the time stored with it,
// however often and whenever it is sent.
void RemotePublishingTest::noTwoRecordsShareATime() {
    setUp({}, false);
    const QDateTime at(QDate(2026, 12, 22), QTime(12, 38, 22, 500), Qt::OffsetFromUTC, 3600);
    station_->tick(true);
    // Twenty records with one and the same clock reading. Each is stored a millisecond after the
    // one before, so they run from .500 to .519.
    station_->log(20, at);
    // The restart drops what the station had in memory, so the next times can only continue from
    // what the store holds. The box is unticked after it and has to be ticked again.
    station_->restart();
    station_->tick(true);
    // The clock is an hour back, but the times carry on from .520 to .539. Records 1 to 40 are
    // then sent as a backlog.
    station_->log(20, at.addSecs(-3600));
    QVERIFY2(broker_->start(), qPrintable(broker_->problem()));
    QVERIFY(waitForSerials(*subscriber_, range(1, 40)));
    // Another hour back, this time with the broker connected: .540 to .559.
    station_->log(20, at.addSecs(-7200));
    QVERIFY(waitForSerials(*subscriber_, range(1, 60)));

    const QHash<qint64, QString> stored = storedTimes(station_->storePath());
    QDateTime previous;
    QHash<qint64, QString> first;
    for (const TestSubscriber::Message& m : subscriber_->messagesOn(recordTopic)) {
        const QJsonObject payload = json(m.payload);
        const qint64 serial = payload.value(QStringLiteral("sr_no")).toInteger();
        const QString text = payload.value(QStringLiteral("time")).toString();
        // Compared before repeats are skipped, so a record sent again must carry the same stored
        // time too.
        QCOMPARE(text, stored.value(serial));
        if (first.contains(serial))
            continue;
        first.insert(serial, text);
        // The text includes the offset, so the comparison below is between instants and not
        // between local clock readings.
        const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
        QVERIFY2(!previous.isValid() || time > previous,
                 qPrintable(QStringLiteral("record %1 at %2").arg(serial).arg(text)));
        previous = time;
    }
    QCOMPARE(first.size(), 60);
    QCOMPARE(first.value(1), QStringLiteral("2026-12-22T12:38:22.500+01:00"));
    // Record 60 is 59 ms after the first: .500 + .059 = .559, with the offset unchanged.
    QCOMPARE(first.value(60), QStringLiteral("2026-12-22T12:38:22.559+01:00"));
}

// Supplies main with an event loop but no GUI, so the tests need no display. The moc file is
// included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(RemotePublishingTest)
#include "remote_publishing_test.moc"
