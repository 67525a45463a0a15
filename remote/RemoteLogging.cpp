/*
 * Runs publishing from the thread that appends the records, and hands the network work to a
 * Publisher on a thread of its own. What the Publisher is told to start, stop, finish or send as
 * state goes through its event queue, and its failures and catch-ups come back the same way.
 * Switching on or off first marks in the record file where the range to publish begins or ends,
 * then tells the Publisher whether that mark still has to be made. State changes are thinned by a
 * single-shot timer. The flag publishing_ gates both directions, so that a late event from either
 * side does nothing once publishing is off.
 */
#include "remote/RemoteLogging.h"

#include "remote/Backlog.h"
#include "remote/Publisher.h"
#include "remote/RemoteSettings.h"
#include "settings/SettingsFile.h"

#include <QDir>

namespace {

using Source = Reports::Source;

constexpr std::chrono::seconds stateEvery(1);
// Marking where the records to publish begin and end waits this long at most for a lock
// another program holds on the record file; after that the network thread marks it.
constexpr int markWithinMs = 250;
// Changes outside this mask are dropped by noteChange() and cause no state message.
constexpr StationModel::Changes stateChanges = StationModel::Readings | StationModel::Settings |
                                               StationModel::Lamps | StationModel::Heaters |
                                               StationModel::Port;

const QString kept = QStringLiteral("The records are kept and sent when publishing works again.");

// A broker on this machine: what is sent to it never crosses a network.
bool isLoopback(const QString& host) {
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           host == QLatin1String("::1") || host.startsWith(QLatin1String("127."));
}

} // namespace

RemoteLogging::RemoteLogging(StationModel& model, Reports& reports, QString settingsPath,
                             QString storePath, TimeUnit unit, QObject* parent)
    : QObject(parent)
    , model_(model)
    , reports_(reports)
    , settingsPath_(std::move(settingsPath))
    , storePath_(std::move(storePath)) {
    // The network thread starts when publishing is first turned on: a station that never
    // publishes runs none.
    thread_.setObjectName(QStringLiteral("remote logging"));
    // Created without a parent, since Qt does not move an object that has one to another thread;
    // the destructor therefore deletes it by hand.
    publisher_ = new Publisher(storePath_, unit);
    publisher_->moveToThread(&thread_);

    // Queued, so the slots run on this thread. A signal can thus arrive after publishing was
    // turned off, which is why both slots test publishing_ first.
    connect(publisher_, &Publisher::failed, this, &RemoteLogging::onFailed, Qt::QueuedConnection);
    connect(publisher_, &Publisher::caughtUp, this, &RemoteLogging::onCaughtUp,
            Qt::QueuedConnection);
    connect(&model_, &StationModel::recordLogged, this, [this] {
        if (publishing_)
            publisher_->noteRecordLogged();
    });
    // Delete all empties the backlog with the records; while publishing, the records
    // logged from now on are to be published, marked before the next one is appended.
    connect(&model_, &StationModel::recordsDeleted, this, [this] {
        // With publishing off there is no range to open, so this counts as marked and the
        // publisher is not asked to do it.
        const bool marked = !publishing_ || markRange(true);
        QMetaObject::invokeMethod(
            publisher_, [publisher = publisher_, marked] { publisher->recordsDeleted(!marked); },
            Qt::QueuedConnection);
    });
    connect(&model_, &StationModel::changed, this, &RemoteLogging::noteChange);

    stateTimer_.setSingleShot(true);
    stateTimer_.setInterval(unit.of(stateEvery));
    // When the interval ends with a change noted, one message covers all of them and the interval
    // starts again; otherwise the timer stays idle and the next change goes out at once. With
    // changes at 0, 0.3 and 0.7 s, messages leave at 0 and at 1 s, the second with the state as it
    // is at 1 s.
    connect(&stateTimer_, &QTimer::timeout, this, [this] {
        if (stateChanged_)
            sendState();
    });
}

void RemoteLogging::noteAlarmsStored() {
    if (publishing_)
        publisher_->noteRecordLogged();
}

RemoteLogging::~RemoteLogging() {
    // The blocking call below waits for the publisher's thread to run it, so on a thread that was
    // never started it would wait for ever. The thread may also be running with publishing off,
    // since turning it off does not end the thread.
    if (thread_.isRunning()) {
        const bool marked = !publishing_ || markRange(false);
        QMetaObject::invokeMethod(
            publisher_, [publisher = publisher_, marked] { publisher->finish(!marked); },
            Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    // Deleted only after the wait, when no event for the publisher can still be running on the
    // other thread.
    delete publisher_;
}

// Records are appended on this thread, so marking here puts each boundary exactly
// between two records: every record logged while publishing is on is published, no other.
bool RemoteLogging::markRange(bool open) {
    // Opened anew for each mark, with the short lock wait, because the caller's thread stands
    // still meanwhile.
    Backlog backlog(storePath_, markWithinMs);
    try {
        if (open)
            backlog.openRange();
        else
            backlog.closeRange();
        return true;
    } catch (const BacklogFailure&) {
        // Not reported to the operator: the callers pass the negated result on, and the publisher
        // does the marking instead.
        return false;
    }
}

void RemoteLogging::startUp() {
    try {
        // Must come before setPublishing() below, which opens a new range.
        Backlog::closeLeftOpen(storePath_, markWithinMs);
    } catch (const BacklogFailure&) {
        // Left open, the range takes in the records logged until publishing is next
        // turned on: more records are published than were logged while it was on, none
        // is lost.
    }
    const RemoteSettingsReading reading = readRemoteSettings(SettingsFile(settingsPath_));
    // The autostart key is read before the others are checked, so it can be true although the
    // settings are invalid. setPublishing() then tells the operator what is wrong.
    if (reading.settings.autostart) {
        setPublishing(true);
        // setPublishing() announces only a refusal, so success is announced here.
        if (publishing_)
            emit publishingChanged(true);
    }
}

void RemoteLogging::refuse(const QString& message) {
    reports_.report(Source::Remote, message);
    emit publishingChanged(false);
}

void RemoteLogging::setPublishing(bool on) {
    // Also ends the loop when whoever follows publishingChanged() calls back with the value just
    // announced.
    if (on == publishing_)
        return;
    if (!on) {
        publishing_ = false;
        // Otherwise a change noted during the running interval would still send a state after
        // publishing went off.
        stateTimer_.stop();
        lastFailure_.reset();
        // A failure of publishing no longer matters once it is off.
        reports_.recovered(Source::Remote);
        // Closed before control returns to the event loop, so the next record logged falls outside
        // the range.
        const bool marked = markRange(false);
        QMetaObject::invokeMethod(
            publisher_, [publisher = publisher_, marked] { publisher->stop(!marked); },
            Qt::QueuedConnection);
        return;
    }

    const QString file = QDir::toNativeSeparators(settingsPath_);
    const RemoteSettingsReading reading = readRemoteSettings(SettingsFile(settingsPath_));
    switch (reading.outcome) {
    case RemoteSettingsReading::Outcome::Missing:
        return refuse(
            QStringLiteral(
                "Remote logging needs a broker to publish to. Write section [remote] into %1 "
                "with the keys url (mqtt://host:1883, or mqtts://host:8883 for TLS) and station "
                "(the station's name in the topics: 1 to 64 letters, digits, \"_\" or \"-\"), "
                "and, if the broker asks for them, username, password and ca_file (the "
                "certificate authorities for mqtts; the system's when empty). autostart = true "
                "turns remote logging on at start-up.")
                .arg(file));
    case RemoteSettingsReading::Outcome::Invalid:
        return refuse(QStringLiteral("Remote logging cannot start: in section [remote] of %1, %2.")
                          .arg(file, reading.problem));
    case RemoteSettingsReading::Outcome::Unreadable:
        return refuse(QStringLiteral("Remote logging cannot start: the settings file %1 cannot "
                                     "be read: %2.")
                          .arg(file, reading.problem));
    case RemoteSettingsReading::Outcome::Read:
        break;
    }
    const RemoteSettings& settings = reading.settings;
    warnAbout(settings);
    // The broker, port and station are kept for failure messages, which are built on this thread
    // while the publisher works on its own copy of the settings.
    publishing_ = true;
    broker_ = settings.broker();
    port_ = settings.port;
    station_ = settings.station;
    lastFailure_.reset();
    const bool marked = markRange(true);
    if (!thread_.isRunning())
        thread_.start();
    // Posted before the first state, so the publisher handles its start first. Events posted
    // before the new thread's event loop runs wait in the queue.
    QMetaObject::invokeMethod(
        publisher_,
        [publisher = publisher_, settings, marked] { publisher->start(settings, !marked); },
        Qt::QueuedConnection);
    // Sent without waiting for a change, and it starts the interval that paces the following ones.
    sendState();
}

void RemoteLogging::warnAbout(const RemoteSettings& settings) {
    if (settings.password.isEmpty())
        return;
    const QString file = QDir::toNativeSeparators(settingsPath_);
    if (readableByOthers(settingsPath_))
        reports_.notice(Source::Remote,
                        QStringLiteral("%1 holds the broker's password, and users other than its "
                                       "owner can read it. Let only the station's user read it: "
                                       "chmod 600 %1")
                            .arg(file));
    // These are notices only; publishing starts all the same.
    if (!settings.tls && !isLoopback(settings.host))
        reports_.notice(Source::Remote,
                        QStringLiteral("Remote logging sends the broker's password to %1 "
                                       "unencrypted, for anyone on the network to read. Use "
                                       "mqtts:// in %2 where the broker offers it.")
                            .arg(settings.broker(), file));
}

void RemoteLogging::noteChange(StationModel::Changes what) {
    if (!publishing_ || !(what & stateChanges))
        return;
    if (stateTimer_.isActive())
        stateChanged_ = true;
    else
        sendState();
}

void RemoteLogging::sendState() {
    stateChanged_ = false;
    stateTimer_.start();
    // Snapshot and time are taken here, as the call is built, so they belong together however late
    // the network thread gets to them.
    QMetaObject::invokeMethod(
        publisher_,
        [publisher = publisher_, snapshot = model_.snapshot(),
         time = QDateTime::currentDateTime()] { publisher->publishState(snapshot, time); },
        Qt::QueuedConnection);
}

QString RemoteLogging::failureMessage(const BrokerFailure& failure) const {
    const QString file = QDir::toNativeSeparators(settingsPath_);
    switch (failure.kind) {
    case BrokerFailure::Kind::Unreachable:
        // All values go into one arg() call, which replaces the markers in a single pass: a "%2"
        // inside the reason stays plain text.
        return QStringLiteral("Remote logging: the broker %1 cannot be reached: %2. %3")
            .arg(broker_, failure.reason, kept);
    case BrokerFailure::Kind::Refused:
        return QStringLiteral("Remote logging: the broker %1 refused the connection: %2. %3")
            .arg(broker_, failure.reason, kept);
    case BrokerFailure::Kind::Authentication:
        return QStringLiteral("Remote logging: the broker %1 did not accept the station's user "
                              "name and password: %2. Check username and password in section "
                              "[remote] of %3. %4")
            .arg(broker_, failure.reason, file, kept);
    case BrokerFailure::Kind::Tls:
        return QStringLiteral("Remote logging: the broker %1 cannot be trusted: %2. Nothing was "
                              "sent to it. Check its certificate and ca_file in section [remote] "
                              "of %3. %4")
            .arg(broker_, failure.reason, file, kept);
    case BrokerFailure::Kind::NoTls:
        return QStringLiteral("Remote logging: the broker %1 speaks no TLS on port %2: %3. "
                              "Nothing was sent to it. If that is its plain MQTT port, give the "
                              "port where it takes TLS (8883 as a rule) in url in section "
                              "[remote] of %4. %5")
            .arg(broker_, QString::number(port_), failure.reason, file, kept);
    case BrokerFailure::Kind::TakenOver:
        return QStringLiteral("Remote logging: another station uses the name %1 on this broker "
                              "(%2): %3. Each station needs a name of its own: set another "
                              "station in section [remote] of %4 (or of the other station's "
                              "settings). Meanwhile this station gives way, and tries again "
                              "every few minutes. %5")
            .arg(station_, broker_, failure.reason, file, kept);
    case BrokerFailure::Kind::Lost:
        return QStringLiteral("Remote logging: the connection to the broker %1 ended: %2. %3")
            .arg(broker_, failure.reason, kept);
    case BrokerFailure::Kind::RecordRefused:
        return QStringLiteral("Remote logging: the broker %1 does not take the records: %2. "
                              "Check what it lets the station's user publish. %3")
            .arg(broker_, failure.reason, kept);
    // Has no wording of its own and takes the general message after the switch. Without a default
    // label, compilers can warn when a new kind is not handled.
    case BrokerFailure::Kind::Store:
        break;
    }
    return QStringLiteral("Remote logging: %1. %2").arg(failure.reason, kept);
}

void RemoteLogging::onFailed(const BrokerFailure& failure) {
    if (!publishing_)
        return;
    // Each kind of failure is a streak of its own: a broker that was unreachable and now
    // refuses the password says so once more. A connection that ends and cannot be made
    // again is one failure, the broker being away.
    const BrokerFailure::Kind kind =
        failure.kind == BrokerFailure::Kind::Lost ? BrokerFailure::Kind::Unreachable : failure.kind;
    // Ends the streak of the earlier kind. Lost, then Unreachable, count as one kind and pass by;
    // Authentication after them ends that streak and begins another.
    if (lastFailure_ && *lastFailure_ != kind)
        reports_.recovered(Source::Remote);
    lastFailure_ = kind;
    // The text comes from the failure as received, not from the merged kind, so a lost connection
    // is still described as one that ended.
    reports_.reportStreak(Source::Remote, failureMessage(failure));
}

void RemoteLogging::onCaughtUp(qint64 sent) {
    if (!publishing_)
        return;
    const QString records =
        sent == 1 ? QStringLiteral("1 record was") : QStringLiteral("%1 records were").arg(sent);
    // After a failure the recovery is told even when nothing was waiting ("0 records were").
    // Without one, only a backlog that was sent is worth a notice, and a count of 0 stays silent.
    if (reports_.failing(Source::Remote))
        reports_.recovered(Source::Remote,
                           QStringLiteral("Remote logging to the broker %1 works again: %2 sent "
                                          "from the backlog.")
                               .arg(broker_, records));
    else if (sent > 0)
        reports_.notice(Source::Remote,
                        QStringLiteral("Remote logging to the broker %1 works: %2 sent from the "
                                       "backlog kept since it last worked.")
                            .arg(broker_, records));
    lastFailure_.reset();
}
