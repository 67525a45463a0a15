#include "alarms/AlarmSound.h"
#include "alarms/Alarms.h"
#include "alarms/DesktopNotifier.h"
#include "model/StationReports.h"
#include "station/Station.h"
#include "support/FakeSerialPort.h"
#include "support/RecordingSink.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <memory>

// The notices of the alarms. Desktop notifications go through a session bus of the test's
// own (dbus-daemon --session, started here) to a small notification server on
// org.freedesktop.Notifications that records every call; the sound goes to a player of the
// test's own, first in the PATH, that records what it was asked to play.

// What a desktop's notification server is asked, recorded.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app;
        uint replaces = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        uint id = 0;
    };
    std::vector<Call> calls;

public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout) {
        Q_UNUSED(icon);
        Q_UNUSED(timeout);
        const uint id = replaces != 0 ? replaces : uint(calls.size() + 1);
        calls.push_back({app, replaces, summary, body, actions, hints, id});
        return id;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
};

namespace {

AlarmEvent alarmEvent(int chan, AlarmKind kind, double value) {
    AlarmEvent e;
    e.atMs = 1'800'000'010'000;
    e.sinceMs = 1'800'000'000'000;
    e.channel = chan;
    e.kind = kind;
    e.limit = AlarmLimit::High;
    e.limitValue = 40;
    e.value = value;
    return e;
}

int urgency(const NotificationServer::Call& call) {
    return call.hints.value(QStringLiteral("urgency")).toInt();
}

} // namespace

class AlarmNoticesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init() { sink_.told.clear(); }
    void withoutAServerItIsToldOnceAndWhenItWorks();
    void anAlarmIsUrgentAndItsEndReplacesIt();
    void eventsInQuickSuccessionReplaceTheirAlarm();
    void showAlarmsOnANotificationAsksForTheList();
    void theStationNotifiesWhatItCounts();
    void theSoundIsAShortWave();
    void theSoundPlaysForAnAlarmOnly();
    void aMissingOrFailingPlayerIsToldOnce();

private:
    bool registerServer();
    QString writePlayer(const QString& name, const QByteArray& script);

    QProcess bus_;
    QString address_;
    NotificationServer server_;
    StationReports reports_;
    RecordingSink sink_;
    QTemporaryDir dir_;
    QByteArray path_;
};

void AlarmNoticesTest::initTestCase() {
    QVERIFY(dir_.isValid());
    path_ = qgetenv("PATH");
    reports_.setSink(&sink_);
    bus_.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1")});
    QVERIFY2(bus_.waitForStarted(), qPrintable(bus_.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(bus_.canReadLine(), 10000);
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    QVERIFY(!address_.isEmpty());
    // Before anything asks for the session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
}

void AlarmNoticesTest::cleanupTestCase() {
    reports_.setSink(nullptr);
    QDBusConnection::disconnectFromBus(QStringLiteral("recording server"));
    bus_.terminate();
    bus_.waitForFinished(5000);
    qputenv("PATH", path_);
}

bool AlarmNoticesTest::registerServer() {
    QDBusConnection connection =
        QDBusConnection::connectToBus(address_, QStringLiteral("recording server"));
    return connection.isConnected() &&
           connection.registerObject(QString::fromLatin1(DesktopNotifier::path), &server_,
                                     QDBusConnection::ExportAllSlots) &&
           connection.registerService(QString::fromLatin1(DesktopNotifier::service));
}

// No notification server yet: told once however many alarms come, and said when they are
// shown again.
void AlarmNoticesTest::withoutAServerItIsToldOnceAndWhenItWorks() {
    DesktopNotifier notifier(reports_);
    notifier.notify(alarmEvent(0, AlarmKind::Leaving, 41));
    notifier.notify(alarmEvent(1, AlarmKind::Leaving, 42));
    QTRY_VERIFY(reports_.streakLength(Reports::Source::Notifications) == 2);
    QCOMPARE(sink_.told.size(), size_t(1));
    QCOMPARE(sink_.told[0].kind, ReportSink::Kind::Failure);
    QVERIFY2(sink_.told[0].message.startsWith(
                 QStringLiteral("The alarm cannot be shown as a desktop notification: ")),
             qPrintable(sink_.told[0].message));

    QVERIFY(registerServer());
    notifier.notify(alarmEvent(2, AlarmKind::Leaving, 43));
    QTRY_COMPARE(sink_.told.size(), size_t(2));
    QCOMPARE(sink_.told[1].kind, ReportSink::Kind::News);
    QCOMPARE(server_.calls.size(), size_t(1));
}

void AlarmNoticesTest::anAlarmIsUrgentAndItsEndReplacesIt() {
    server_.calls.clear();
    DesktopNotifier notifier(reports_);
    notifier.notify(alarmEvent(2, AlarmKind::Leaving, 41.5));
    QTRY_COMPARE(server_.calls.size(), size_t(1));
    const NotificationServer::Call alarm = server_.calls[0];
    QCOMPARE(alarm.app, QStringLiteral("Calvenor"));
    QCOMPARE(alarm.replaces, 0u);
    QCOMPARE(alarm.summary, QStringLiteral("Alarm: Sensor3 is above its high limit 40"));
    QVERIFY2(alarm.body.startsWith(QStringLiteral("Reading 41.5 at ")) &&
                 alarm.body.contains(QStringLiteral(", outside since ")),
             qPrintable(alarm.body));
    QCOMPARE(urgency(alarm), 2);
    QVERIFY(alarm.actions.isEmpty()); // nothing could show the list

    notifier.notify(alarmEvent(5, AlarmKind::Leaving, 42));
    notifier.notify(alarmEvent(2, AlarmKind::Returning, 39));
    QTRY_COMPARE(server_.calls.size(), size_t(3));
    const NotificationServer::Call over = server_.calls[2];
    QCOMPARE(over.replaces, alarm.id);
    QCOMPARE(over.summary, QStringLiteral("Alarm over: Sensor3 is back below its high limit 40"));
    QCOMPARE(urgency(over), 1);
    QVERIFY(sink_.told.empty());
}

// An alarm that ends and begins again while its notification is on its way: the desktop
// still shows one notification for the channel, the newest event in it.
void AlarmNoticesTest::eventsInQuickSuccessionReplaceTheirAlarm() {
    server_.calls.clear();
    DesktopNotifier notifier(reports_);
    notifier.notify(alarmEvent(3, AlarmKind::Leaving, 41));
    notifier.notify(alarmEvent(3, AlarmKind::Returning, 39));
    notifier.notify(alarmEvent(3, AlarmKind::Leaving, 42));
    QTRY_COMPARE(server_.calls.size(), size_t(2));
    QTest::qWait(100);
    QCOMPARE(server_.calls.size(), size_t(2));
    QCOMPARE(server_.calls[1].replaces, server_.calls[0].id);
    QCOMPARE(server_.calls[1].body.left(12), QStringLiteral("Reading 42 a"));
}

void AlarmNoticesTest::showAlarmsOnANotificationAsksForTheList() {
    server_.calls.clear();
    DesktopNotifier notifier(reports_);
    notifier.offerShowing(true);
    QSignalSpy asked(&notifier, &DesktopNotifier::showRequested);
    notifier.notify(alarmEvent(0, AlarmKind::Leaving, 41));
    QTRY_COMPARE(server_.calls.size(), size_t(1));
    QCOMPARE(server_.calls[0].actions,
             (QStringList{QStringLiteral("default"), QStringLiteral("Show alarms")}));

    const auto invoke = [](uint id) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QString::fromLatin1(DesktopNotifier::path),
            QString::fromLatin1(DesktopNotifier::service), QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("default");
        QDBusConnection(QStringLiteral("recording server")).send(signal);
    };
    invoke(server_.calls[0].id + 100); // another program's notification
    invoke(server_.calls[0].id);
    QTRY_COMPARE(asked.size(), 1);
    QTest::qWait(50);
    QCOMPARE(asked.size(), 1);
}

// The station with notify = true: each event it counts reaches the desktop.
void AlarmNoticesTest::theStationNotifiesWhatItCounts() {
    server_.calls.clear();
    QTemporaryDir folder;
    QFile settings(folder.filePath(QStringLiteral("calvenor.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[alarms]\nnotify = true\n");
    settings.close();
    FakeSerialPort port;
    Station station(port, folder.filePath(QStringLiteral("brel.mdb")));
    station.setFlex();
    station.setChannelDefaults();
    QVERIFY(station.start());
    port.receive("N41,20,20,20,20,20,20,20,");
    station.model().flushChanges();
    QTRY_COMPARE(server_.calls.size(), size_t(1));
    QCOMPARE(server_.calls[0].summary, QStringLiteral("Alarm: Sensor1 is above its high limit 40"));
    port.receive("N20,20,20,20,20,20,20,20,");
    station.model().flushChanges();
    QTRY_COMPARE(server_.calls.size(), size_t(2));
    QCOMPARE(server_.calls[1].replaces, server_.calls[0].id);
    station.closeForExit();
}

void AlarmNoticesTest::theSoundIsAShortWave() {
    const QByteArray wave = AlarmSound::wave();
    QVERIFY(wave.startsWith("RIFF"));
    QCOMPARE(wave.mid(8, 8), QByteArray("WAVEfmt "));
    const auto at32 = [&](int offset) {
        return qFromLittleEndian<quint32>(wave.constData() + offset);
    };
    const auto at16 = [&](int offset) {
        return qFromLittleEndian<quint16>(wave.constData() + offset);
    };
    QCOMPARE(at32(4), quint32(wave.size() - 8));
    QCOMPARE(at16(20), quint16(1)); // PCM
    QCOMPARE(at16(22), quint16(1)); // mono
    QCOMPARE(at16(34), quint16(16));
    QCOMPARE(wave.mid(36, 4), QByteArray("data"));
    QCOMPARE(at32(40), quint32(wave.size() - 44));
    const double seconds = double(at32(40)) / (2 * at32(24));
    QVERIFY2(seconds > 0.3 && seconds < 1.5, qPrintable(QString::number(seconds)));
    // Loud enough to hear, and never clipped.
    qint16 loudest = 0;
    for (int i = 44; i + 1 < wave.size(); i += 2)
        loudest = std::max<qint16>(loudest, qAbs(qFromLittleEndian<qint16>(wave.constData() + i)));
    QVERIFY(loudest > 8000 && loudest < 32767);
}

QString AlarmNoticesTest::writePlayer(const QString& name, const QByteArray& script) {
    const QString folder = dir_.filePath(name);
    QDir().mkpath(folder);
    QFile player(folder + QStringLiteral("/paplay"));
    if (!player.open(QIODevice::WriteOnly))
        return {};
    player.write("#!/bin/sh\n" + script);
    player.close();
    player.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

void AlarmNoticesTest::theSoundPlaysForAnAlarmOnly() {
    const QString played = dir_.filePath(QStringLiteral("played"));
    const QString folder =
        writePlayer(QStringLiteral("recording"),
                    QStringLiteral("/bin/cat \"$1\" >> '%1'\n").arg(played).toUtf8());
    QVERIFY(!folder.isEmpty());
    qputenv("PATH", folder.toUtf8());

    QTemporaryDir station;
    QFile settings(station.filePath(QStringLiteral("calvenor.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[alarms]\nsound = yes\n");
    settings.close();
    FakeSerialPort port;
    Station s(port, station.filePath(QStringLiteral("brel.mdb")));
    s.setFlex();
    s.setChannelDefaults();
    QVERIFY(s.start());
    port.receive("N41,20,20,20,20,20,20,20,");
    s.model().flushChanges();
    QFile sound(played);
    QTRY_VERIFY(sound.exists() && sound.size() == AlarmSound::wave().size());
    QTest::qWait(200); // the player has ended: a sound for the end would not be held back
    port.receive("N20,20,20,20,20,20,20,20,"); // its end: no sound
    s.model().flushChanges();
    QTest::qWait(300);
    QVERIFY(sound.open(QIODevice::ReadOnly));
    QCOMPARE(sound.readAll(), AlarmSound::wave());
    s.closeForExit();
    qputenv("PATH", path_);
}

void AlarmNoticesTest::aMissingOrFailingPlayerIsToldOnce() {
    qputenv("PATH", dir_.filePath(QStringLiteral("nothing here")).toUtf8());
    {
        AlarmSound sound(reports_);
        sound.play();
        sound.play();
        QCOMPARE(sink_.told.size(), size_t(1));
        QVERIFY2(sink_.told[0].message.contains(QStringLiteral("no sound player was found")),
                 qPrintable(sink_.told[0].message));
    }
    sink_.told.clear();
    qputenv("PATH", writePlayer(QStringLiteral("failing"),
                                "echo 'Connection failure: Connection refused' >&2\nexit 1\n")
                        .toUtf8());
    AlarmSound sound(reports_);
    sound.play();
    QTRY_COMPARE(reports_.streakLength(Reports::Source::AlarmSound), 3);
    sound.play();
    QTRY_COMPARE(reports_.streakLength(Reports::Source::AlarmSound), 4);
    QCOMPARE(sink_.told.size(), size_t(0)); // the streak was told already
    qputenv("PATH", path_);
}

QTEST_GUILESS_MAIN(AlarmNoticesTest)
#include "alarm_notices_test.moc"
