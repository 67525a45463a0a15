#include "RemoteStation.h"
#include "TestBroker.h"
#include "TestSubscriber.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// What the operator is told when publishing cannot work, and that the records wait for
// it meanwhile: one message per streak, naming the broker and the reason, never the
// password; settings that are missing or wrong untick the box.
namespace {

constexpr int waitMs = 30000;
const QByteArray recordTopic = "calvenor/lab-1/record";

QByteArray credentials(const char* user, const char* password) {
    return QByteArray("username = ") + user + "\npassword = \"" + password + "\"\n";
}

} // namespace

class RemoteFailuresTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void settingsThatCannotServeUntickTheBox_data();
    void settingsThatCannotServeUntickTheBox();
    void eachFailureIsToldOncePerStreak_data();
    void eachFailureIsToldOncePerStreak();
    void verifiedTlsBrokerTakesTheRecords();
    void recordsTheBrokerRefusesStayInTheBacklog();
    void aStationPublishesUnderItsOwnName();
    void aPasswordOthersCanReadIsWarnedAbout_data();
    void aPasswordOthersCanReadIsWarnedAbout();
    void autostartTicksTheBox();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<RemoteStation> station_;
    std::unique_ptr<TestBroker> broker_;

    TestBroker& startBroker(const TestBroker::Options& options);
};

void RemoteFailuresTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    station_ = std::make_unique<RemoteStation>(dir_->path());
}

void RemoteFailuresTest::cleanup() {
    station_.reset();
    broker_.reset();
    dir_.reset();
}

TestBroker& RemoteFailuresTest::startBroker(const TestBroker::Options& options) {
    broker_ = std::make_unique<TestBroker>(dir_->filePath(QStringLiteral("broker")), options);
    [&] {
        QVERIFY2(broker_->problem().isEmpty(), qPrintable(broker_->problem()));
        QVERIFY2(broker_->start(), qPrintable(broker_->problem()));
    }();
    return *broker_;
}

void RemoteFailuresTest::settingsThatCannotServeUntickTheBox_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("told");

    QTest::newRow("no settings file") << QByteArray()
                                      << "Write section \\[remote\\] into .*calvenor\\.ini with "
                                         "the keys url .*station.*username, password and ca_file";
    QTest::newRow("other sections only")
        << QByteArray("[graph]\nwidth = 900\n") << "Write section \\[remote\\] into";
    QTest::newRow("no url") << QByteArray("[remote]\nstation = lab-1\n") << "url is missing";
    QTest::newRow("other scheme")
        << QByteArray("[remote]\nurl = tcp://broker:1883\nstation = lab-1\n")
        << "url \"tcp://broker:1883\" is not of the form mqtt://host:port";
    QTest::newRow("credentials in the url")
        << QByteArray("[remote]\nurl = mqtt://station:hunter2@broker\nstation = lab-1\n")
        << "url holds a user name or password";
    QTest::newRow("station with a slash")
        << QByteArray("[remote]\nurl = mqtt://broker\nstation = lab/1\n")
        << "station \"lab/1\" is not 1 to 64 letters";
    QTest::newRow("password without user")
        << QByteArray("[remote]\nurl = mqtt://broker\nstation = lab-1\npassword = hunter2\n")
        << "password is given without a username";
    QTest::newRow("ca_file without TLS")
        << QByteArray("[remote]\nurl = mqtt://broker\nstation = lab-1\nca_file = ca.pem\n")
        << "ca_file is given but url is mqtt://";
}

// The settings are read when the box is ticked: the operator is told which file and
// which keys, the box unticks itself, and nothing is published.
void RemoteFailuresTest::settingsThatCannotServeUntickTheBox() {
    QFETCH(QByteArray, settings);
    QFETCH(QString, told);
    if (!settings.isEmpty())
        station_->writeSettings(settings);
    station_->startUp();
    station_->tick(true);
    QVERIFY(!station_->box());
    QVERIFY(!station_->remote->publishing());
    QCOMPARE(station_->reports.shown.size(), 1);
    const QString message = station_->reports.shown.first().message;
    QVERIFY2(QRegularExpression(told).match(message).hasMatch(), qPrintable(message));
    QVERIFY(message.contains(QDir::toNativeSeparators(station_->settingsPath())));
    QVERIFY(!message.contains(QLatin1String("hunter2")));
    // Ticked again, it says so again.
    station_->tick(true);
    QCOMPARE(station_->reports.shown.size(), 2);
}

void RemoteFailuresTest::eachFailureIsToldOncePerStreak_data() {
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("passwords");
    QTest::addColumn<QByteArray>("scheme");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("extra"); // {ca} is the broker's authority, {other} another
    QTest::addColumn<QString>("told");

    QTest::newRow("nothing listens")
        << false << false << QByteArray("mqtt") << QByteArray("127.0.0.1") << QByteArray("nothing")
        << "cannot be reached: Connection refused";
    QTest::newRow("wrong password")
        << false << true << QByteArray("mqtt") << QByteArray("127.0.0.1")
        << credentials(TestBroker::user, "not-the-password")
        << "did not accept the station's user name and password: (bad user name or password|not "
           "authori[sz]ed)";
    QTest::newRow("no password")
        << false << true << QByteArray("mqtt") << QByteArray("127.0.0.1") << QByteArray()
        << "did not accept the station's user name and password: not authori[sz]ed";
    QTest::newRow("certificate of another authority")
        << true << false << QByteArray("mqtts") << QByteArray("localhost")
        << QByteArray("ca_file = {other}\n")
        << "cannot be trusted: its certificate could not be verified: .*(self[- ]signed|local "
           "issuer)";
    QTest::newRow("system authorities only")
        << true << false << QByteArray("mqtts") << QByteArray("localhost") << QByteArray()
        << "cannot be trusted: its certificate could not be verified";
    QTest::newRow("certificate for another name")
        << true << false << QByteArray("mqtts") << QByteArray("127.0.0.1")
        << QByteArray("ca_file = {ca}\n")
        << "cannot be trusted: its certificate could not be verified: hostname mismatch";
    QTest::newRow("TLS to a plain listener")
        << false << false << QByteArray("mqtts") << QByteArray("localhost") << QByteArray()
        << "the broker mqtts://localhost:\\d+ speaks no TLS on port \\d+: it closed the "
           "connection without answering the TLS handshake\\. Nothing was sent to it";
    QTest::newRow("plain to a TLS listener")
        << true << false << QByteArray("mqtt") << QByteArray("localhost") << QByteArray()
        << "cannot be reached: it closed the connection before answering \\(if it expects "
           "TLS, use mqtts://\\)";
}

void RemoteFailuresTest::eachFailureIsToldOncePerStreak() {
    QFETCH(bool, tls);
    QFETCH(bool, passwords);
    QFETCH(QByteArray, scheme);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, extra);
    QFETCH(QString, told);

    int port = TestBroker::freePort();
    if (extra != "nothing") {
        TestBroker::Options options;
        options.tls = tls;
        options.passwords = passwords;
        port = startBroker(options).port();
        extra.replace("{ca}", broker_->caFile().toUtf8());
        extra.replace("{other}", broker_->otherCaFile().toUtf8());
    } else {
        extra.clear();
    }
    station_->writeSettings(RemoteStation::remoteSection(port, extra, scheme, host));
    station_->startUp();
    station_->tick(true);
    station_->log(3);

    QTRY_COMPARE_WITH_TIMEOUT(station_->reports.failures().size(), 1, waitMs);
    // Attempts go on at growing intervals (1, 2, 4 s): the first three fail unseen.
    QTRY_VERIFY_WITH_TIMEOUT(station_->reports.streakLength(Reports::Source::Remote) >= 3, waitMs);
    QCOMPARE(station_->reports.shown.size(), 1);
    const QString message = station_->reports.failures().first().message;
    QVERIFY2(QRegularExpression(told).match(message).hasMatch(), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("%1://%2:%3")
                                  .arg(QString::fromUtf8(scheme), QString::fromUtf8(host))
                                  .arg(port)),
             qPrintable(message));
    QVERIFY(!message.contains(QLatin1String(TestBroker::password)));
    QVERIFY(!message.contains(QLatin1String("not-the-password")));
    QVERIFY(station_->box());
    // Logging went on; every record waits for the broker.
    station_->log(2);
    QCOMPARE(station_->pending(), std::int64_t(5));
    if (broker_)
        QVERIFY(!broker_->log().contains(QLatin1String("Received PUBLISH from calvenor-lab-1")));

    // Unticked, the streak ends without news; the records still wait.
    station_->tick(false);
    QTest::qWait(200);
    QCOMPARE(station_->reports.shown.size(), 1);
    QVERIFY(!station_->reports.failing(Reports::Source::Remote));
    QCOMPARE(station_->pending(), std::int64_t(5));
}

void RemoteFailuresTest::verifiedTlsBrokerTakesTheRecords() {
    TestBroker::Options options;
    options.tls = true;
    options.passwords = true;
    TestBroker& broker = startBroker(options);
    TestSubscriber subscriber(broker.readerPort(), QStringLiteral("tls-reader"));
    QVERIFY(subscriber.waitUntilSubscribed());
    station_->writeSettings(
        RemoteStation::remoteSection(broker.port(),
                                     "ca_file = " + broker.caFile().toUtf8() + '\n' +
                                         credentials(TestBroker::user, TestBroker::password),
                                     "mqtts", "localhost"));
    station_->startUp();
    station_->tick(true);
    station_->log(10);
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.messagesOn(recordTopic).size(), 10, waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(station_->pending(), std::int64_t(0), waitMs);
    QVERIFY(station_->reports.shown.isEmpty());
}

void RemoteFailuresTest::recordsTheBrokerRefusesStayInTheBacklog() {
    TestBroker::Options options;
    options.accessList = true;
    TestBroker& broker = startBroker(options);
    TestSubscriber subscriber(broker.readerPort(), QStringLiteral("acl-reader"));
    QVERIFY(subscriber.waitUntilSubscribed());
    station_->writeSettings(RemoteStation::remoteSection(
        broker.port(), credentials(TestBroker::limitedUser, TestBroker::password)));
    station_->startUp();
    station_->tick(true);
    station_->log(4);
    QTRY_COMPARE_WITH_TIMEOUT(station_->reports.failures().size(), 1, waitMs);
    const QString message = station_->reports.failures().first().message;
    QVERIFY2(message.contains(QLatin1String("does not take the records: it refused a record on "
                                            "calvenor/lab-1/record: not authori")),
             qPrintable(message));
    QTRY_VERIFY_WITH_TIMEOUT(station_->reports.streakLength(Reports::Source::Remote) >= 2, waitMs);
    QCOMPARE(station_->reports.shown.size(), 1);
    QCOMPARE(station_->pending(), std::int64_t(4));
    QVERIFY(subscriber.messagesOn(recordTopic).isEmpty());
    // The status is what the user may publish: it went out.
    QTRY_VERIFY_WITH_TIMEOUT(!subscriber.messagesOn("calvenor/lab-1/status").isEmpty(), waitMs);
}

// The access list of docs/fleet.md: each station's user may publish its own topics.
void RemoteFailuresTest::aStationPublishesUnderItsOwnName() {
    TestBroker::Options options;
    options.accessList = true;
    TestBroker& broker = startBroker(options);
    TestSubscriber subscriber(broker.readerPort(), QStringLiteral("own-reader"));
    QVERIFY(subscriber.waitUntilSubscribed());
    station_->writeSettings(RemoteStation::remoteSection(
        broker.port(), credentials(TestBroker::stationUser, TestBroker::password)));
    station_->startUp();
    station_->tick(true);
    station_->log(4);
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.messagesOn(recordTopic).size(), 4, waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(station_->pending(), std::int64_t(0), waitMs);
    QVERIFY(station_->reports.shown.isEmpty());
}

void RemoteFailuresTest::aPasswordOthersCanReadIsWarnedAbout_data() {
    QTest::addColumn<int>("permissions");
    QTest::addColumn<bool>("warned");
    QTest::newRow("owner only") << int(QFileDevice::ReadOwner | QFileDevice::WriteOwner) << false;
    QTest::newRow("group can read")
        << int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup) << true;
    QTest::newRow("anyone can read") << int(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadGroup | QFileDevice::ReadOther)
                                     << true;
}

void RemoteFailuresTest::aPasswordOthersCanReadIsWarnedAbout() {
    QFETCH(int, permissions);
    QFETCH(bool, warned);
    TestBroker::Options options;
    options.passwords = true;
    TestBroker& broker = startBroker(options);
    station_->writeSettings(RemoteStation::remoteSection(
                                broker.port(), credentials(TestBroker::user, TestBroker::password)),
                            QFileDevice::Permissions(permissions));
    station_->startUp();
    station_->tick(true);
    station_->log(1);
    QTRY_COMPARE_WITH_TIMEOUT(station_->pending(), std::int64_t(0), waitMs);
    QCOMPARE(station_->reports.shown.size(), warned ? 1 : 0);
    if (warned) {
        const QString message = station_->reports.news().first().message;
        QVERIFY2(message.contains(QLatin1String("holds the broker's password, and users other "
                                                "than its owner can read it")) &&
                     message.contains(QLatin1String("chmod 600")),
                 qPrintable(message));
        QVERIFY(!message.contains(QLatin1String(TestBroker::password)));
    }
}

void RemoteFailuresTest::autostartTicksTheBox() {
    TestBroker& broker = startBroker({});
    TestSubscriber subscriber(broker.readerPort(), QStringLiteral("auto-reader"));
    QVERIFY(subscriber.waitUntilSubscribed());
    station_->writeSettings(RemoteStation::remoteSection(broker.port(), "autostart = true\n"));
    station_->startUp();
    QVERIFY(station_->box());
    station_->log(2);
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.messagesOn(recordTopic).size(), 2, waitMs);
}

QTEST_GUILESS_MAIN(RemoteFailuresTest)
#include "remote_failures_test.moc"
