#include "RemoteStation.h"
#include "TestBroker.h"
#include "TestSubscriber.h"
#include "remote/Publisher.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Two stations of one name on one broker: the broker hands the name to whichever
// connected last. The stations must not take it from each other over and over: each is
// told once which name is used twice, gives way, and says so when it has the name again.
namespace {

using namespace std::chrono_literals;

constexpr int waitMs = 30000;
const QByteArray statusTopic = "calvenor/lab-1/status";

// A second of the publisher's waits lasts a quarter of one here: the exchanges with the
// broker, which take real time, stay short beside the waits.
constexpr TimeUnit unit(250ms);

// The waits of the publisher, with the minutes it gives way after a take-over shortened to
// seconds, so that the two stations meet again and again within the test.
Publisher::Timing shortWaits() {
    Publisher::Timing timing;
    timing.retry = RetrySchedule::doubling(200ms, 1s);
    timing.takeOverRetry = RetrySchedule::doubling(1s, 2s);
    timing.quickClosing = 1500ms;
    timing.lastsAfter = 3s;
    return timing;
}

int takeOvers(const TestBroker& broker) {
    return int(broker.log().count(QLatin1String("already connected, closing old connection")));
}

} // namespace

class StationNamesTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void twoStationsOfOneNameDoNotFight();

private:
    RemoteStation& station(const QString& name);

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TestBroker> broker_;
    std::vector<std::unique_ptr<RemoteStation>> stations_;
};

void StationNamesTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    broker_ = std::make_unique<TestBroker>(dir_->filePath(QStringLiteral("broker")),
                                           TestBroker::Options{});
    QVERIFY2(broker_->problem().isEmpty(), qPrintable(broker_->problem()));
    QVERIFY2(broker_->start(), qPrintable(broker_->problem()));
}

void StationNamesTest::cleanup() {
    stations_.clear();
    broker_.reset();
    dir_.reset();
}

// A station of its own folder, publishing as "lab-1" once ticked.
RemoteStation& StationNamesTest::station(const QString& name) {
    const QString folder = dir_->filePath(name);
    QDir().mkpath(folder);
    auto station = std::make_unique<RemoteStation>(folder, unit);
    station->writeSettings(RemoteStation::remoteSection(broker_->port()));
    station->startUp();
    station->remote->publisher().setTiming(shortWaits());
    stations_.push_back(std::move(station));
    return *stations_.back();
}

void StationNamesTest::twoStationsOfOneNameDoNotFight() {
    TestSubscriber subscriber(broker_->readerPort(), QStringLiteral("names-reader"));
    QVERIFY(subscriber.waitUntilSubscribed());
    RemoteStation& first = station(QStringLiteral("first"));
    RemoteStation& second = station(QStringLiteral("second"));
    first.tick(true);
    first.log(3);
    QTRY_COMPARE_WITH_TIMEOUT(first.pending(), std::int64_t(0), waitMs);

    second.tick(true);
    second.log(2);
    const auto told = [&] {
        return first.reports.failures().size() + second.reports.failures().size();
    };
    QTRY_VERIFY_WITH_TIMEOUT(told() > 0, waitMs);

    // From now on they give way to each other: a take-over at most every second or two,
    // where stations that fight take the name from each other five times a second.
    const int takeOversWhenTold = takeOvers(*broker_);
    const qsizetype statusWhenTold = subscriber.messagesOn(statusTopic).size();
    QTest::qWait(int(unit.of(6s).count()));
    QVERIFY2(takeOvers(*broker_) - takeOversWhenTold <= 5,
             qPrintable(QString::number(takeOvers(*broker_) - takeOversWhenTold)));
    QVERIFY(subscriber.messagesOn(statusTopic).size() - statusWhenTold <= 10);
    for (RemoteStation* s : {&first, &second}) {
        QVERIFY(s->reports.failures().size() <= 1);
        QVERIFY(s->reports.news().isEmpty());
        for (const RecordingReports::Shown& failure : s->reports.failures()) {
            QVERIFY2(failure.message.contains(
                         QStringLiteral("another station uses the name lab-1 on this broker "
                                        "(mqtt://127.0.0.1:%1)")
                             .arg(broker_->port())),
                     qPrintable(failure.message));
            QVERIFY2(failure.message.contains(QDir::toNativeSeparators(s->settingsPath())),
                     qPrintable(failure.message));
        }
    }

    // The second station goes: the first has the name again, and says so once it has
    // kept it for a while. Its records all reach the broker.
    const qsizetype firstTold = first.reports.failures().size();
    second.tick(false);
    first.log(2);
    QTRY_COMPARE_WITH_TIMEOUT(first.pending(), std::int64_t(0), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!first.reports.failing(Reports::Source::Remote), waitMs);
    QCOMPARE(first.reports.failures().size(), firstTold);
    QCOMPARE(first.reports.news().size(), firstTold);
    if (firstTold > 0)
        QVERIFY2(first.reports.news().first().message.contains(QLatin1String("works again")),
                 qPrintable(first.reports.news().first().message));
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.messagesOn(statusTopic).last().payload,
                              QByteArray("online"), waitMs);
}

QTEST_GUILESS_MAIN(StationNamesTest)
#include "station_names_test.moc"
