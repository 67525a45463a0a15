#include "remote/Publisher.h"

#include "remote/AlarmPayload.h"
#include "remote/Payloads.h"

#include <QEventLoop>
#include <mosquitto.h>

namespace {

constexpr int finishWithinMs = 3000;
constexpr int keepAliveSeconds = 20;

} // namespace

Publisher::Publisher(const QString& storePath, TimeUnit unit, QObject* parent)
    : QObject(parent)
    , backlog_(storePath)
    , retry_(new QTimer(this))
    , drain_(new QTimer(this))
    , acknowledgeTimer_(new QTimer(this))
    , storeRetry_(new QTimer(this))
    , lasting_(new QTimer(this))
    , unit_(unit) {
    for (QTimer* timer : {retry_, drain_, acknowledgeTimer_, storeRetry_, lasting_})
        timer->setSingleShot(true);
    connect(lasting_, &QTimer::timeout, this, &Publisher::lasted);
    connect(retry_, &QTimer::timeout, this, &Publisher::connectNow);
    connect(drain_, &QTimer::timeout, this, &Publisher::closeNow);
    connect(acknowledgeTimer_, &QTimer::timeout, this, &Publisher::writeAcknowledgements);
    connect(storeRetry_, &QTimer::timeout, this, &Publisher::pump);
}

Publisher::~Publisher() = default;

void Publisher::reportStore(const BacklogFailure& failure) {
    failing_ = true;
    emit failed({BrokerFailure::Kind::Store, QString::fromUtf8(failure.what())});
}

void Publisher::start(const RemoteSettings& settings, bool markRange) {
    if (phase_ == Phase::Draining || phase_ == Phase::Closing) {
        startAfterStop_ = StartRequest{settings, markRange};
        return;
    }
    if (phase_ != Phase::Idle)
        return;
    settings_ = settings;
    attempts_ = 0;
    failing_ = false;
    untold_.reset();
    quickClosings_ = 0;
    takenOver_ = false;
    takeOverAttempts_ = 0;
    acknowledged_ = written_ = lastSent_ = {};
    if (markRange) {
        try {
            backlog_.openRange();
        } catch (const BacklogFailure& failure) {
            reportStore(failure);
        }
    }
    connectNow();
}

void Publisher::connectNow() {
    BrokerConnection::Options options;
    options.host = settings_.host;
    options.port = settings_.port;
    options.tls = settings_.tls;
    options.caFile = settings_.caFile;
    options.username = settings_.username;
    options.password = settings_.password;
    options.clientId = QStringLiteral("calvenor-") + settings_.station;
    options.willTopic = settings_.topic("status");
    options.willPayload = "offline";
    options.keepAliveSeconds = keepAliveSeconds;

    phase_ = Phase::Connecting;
    connection_ = std::make_unique<BrokerConnection>(options);
    connect(connection_.get(), &BrokerConnection::connected, this, &Publisher::onConnected);
    connect(connection_.get(), &BrokerConnection::published, this, &Publisher::onPublished);
    connect(connection_.get(), &BrokerConnection::failed, this, &Publisher::onFailed);
    connect(connection_.get(), &BrokerConnection::closed, this, &Publisher::finishStop);
    connection_->open();
}

void Publisher::publishControl(const QByteArray& topic, const QByteArray& payload, int qos) {
    if (connection_ && connection_->isConnected())
        connection_->publish(topic, payload, qos, true);
}

void Publisher::onConnected() {
    phase_ = Phase::Connected;
    up_.start();
    startWait(lasting_, timing_.lastsAfter);
    // Home Assistant learns of the sensors before they are said to be online.
    if (settings_.homeAssistant)
        for (int chan = 0; chan < StationModel::channelCount; ++chan)
            publishControl(discoveryTopic(settings_, chan), discoveryPayload(settings_, chan), 1);
    publishControl(settings_.topic("status"), "online", 1);
    if (!state_.isEmpty())
        publishControl(settings_.topic("state"), state_, 0);
    forgetSent();
    if (untold_) {
        // Connected again at once: the records in flight go again, and the catching up
        // goes on as if the connection had never ended.
        untold_.reset();
        attempts_ = 0;
        pump();
        return;
    }
    sentFromBacklog_ = 0;
    caughtUpTold_ = false;
    try {
        // On the first connection, what waited is what was logged before publishing was
        // turned on; after a failure, everything not yet acknowledged.
        catchUpMark_ = backlog_.lastToPublish(failing_);
    } catch (const BacklogFailure& failure) {
        catchUpMark_ = {};
        reportStore(failure);
    }
    pump();
}

// What was sent and not acknowledged is sent again, from the first such record.
void Publisher::forgetSent() {
    inFlight_.clear();
    alarmsInFlight_.clear();
    lastAlarmSent_ = 0;
    lastSent_ = acknowledged_;
    moreWaiting_ = true;
}

void Publisher::pump() {
    if (phase_ != Phase::Connected)
        return;
    recordNoted_ = false;
    if (!pumpAlarms())
        return;
    const QByteArray topic = settings_.topic("record");
    while (inFlight_.size() < window) {
        const auto wanted = window - inFlight_.size();
        std::vector<BacklogRecord> batch;
        try {
            batch = backlog_.read(lastSent_, int(wanted));
        } catch (const BacklogFailure& failure) {
            reportStore(failure);
            startWait(storeRetry_, timing_.storeRetry);
            return;
        }
        for (const BacklogRecord& record : batch) {
            const int messageId =
                connection_->publish(topic, recordPayload(settings_.station, record), 1, false);
            if (messageId == 0)
                return; // failed() follows
            inFlight_.push_back({messageId, record.position});
            lastSent_ = record.position;
        }
        if (batch.size() < wanted) {
            // Everything logged until now has been sent; a record logged later is noted.
            moreWaiting_ = false;
            checkCaughtUp(true);
            return;
        }
    }
    moreWaiting_ = true;
}

bool Publisher::pumpAlarms() {
    const QByteArray topic = settings_.topic("alarm");
    while (alarmsInFlight_.size() < window) {
        const auto wanted = window - alarmsInFlight_.size();
        std::vector<BacklogAlarm> batch;
        try {
            batch = backlog_.readAlarms(lastAlarmSent_, int(wanted));
        } catch (const BacklogFailure& failure) {
            reportStore(failure);
            startWait(storeRetry_, timing_.storeRetry);
            return false;
        }
        for (const BacklogAlarm& alarm : batch) {
            const int messageId =
                connection_->publish(topic, alarmPayload(settings_.station, alarm), 1, false);
            if (messageId == 0)
                return false; // failed() follows
            alarmsInFlight_.emplace_back(messageId, alarm.id);
            lastAlarmSent_ = alarm.id;
        }
        if (batch.size() < wanted)
            break;
    }
    return true;
}

void Publisher::checkCaughtUp(bool nothingMoreToRead) {
    if (caughtUpTold_ && !failing_)
        return;
    if (Backlog::before(acknowledged_, catchUpMark_) && !(nothingMoreToRead && inFlight_.empty()))
        return;
    // The other station of the name may come back until the connection has lasted.
    if (takenOver_)
        return;
    caughtUpTold_ = true;
    failing_ = false;
    attempts_ = 0;
    emit caughtUp(sentFromBacklog_);
}

void Publisher::onPublished(int messageId, int reason) {
    const auto alarm = std::find_if(alarmsInFlight_.begin(), alarmsInFlight_.end(),
                                    [=](const auto& sent) { return sent.first == messageId; });
    if (alarm != alarmsInFlight_.end()) {
        if (reason >= 0x80)
            return onFailed(
                {BrokerFailure::Kind::RecordRefused,
                 QStringLiteral("it refused an alarm event on %1: %2")
                     .arg(QString::fromUtf8(settings_.topic("alarm")),
                          QString::fromUtf8(mosquitto_reason_string(reason)).toLower())});
        alarmsAcknowledged_.push_back(alarm->second);
        alarmsInFlight_.erase(alarm);
        if (!acknowledgeTimer_->isActive())
            startWait(acknowledgeTimer_, timing_.acknowledgeWithin);
        if (phase_ == Phase::Draining) {
            if (inFlight_.empty() && alarmsInFlight_.empty())
                closeNow();
            return;
        }
        pump();
        return;
    }
    const auto found = std::find_if(inFlight_.begin(), inFlight_.end(),
                                    [=](const InFlight& f) { return f.messageId == messageId; });
    if (found == inFlight_.end())
        return; // the status or the state, or a record sent before every record was deleted
    if (reason >= 0x80)
        return onFailed({BrokerFailure::Kind::RecordRefused,
                         QStringLiteral("it refused a record on %1: %2")
                             .arg(QString::fromUtf8(settings_.topic("record")),
                                  QString::fromUtf8(mosquitto_reason_string(reason)).toLower())});
    found->acknowledged = true;
    while (!inFlight_.empty() && inFlight_.front().acknowledged) {
        acknowledged_ = inFlight_.front().position;
        if (!Backlog::before(catchUpMark_, acknowledged_))
            ++sentFromBacklog_;
        inFlight_.pop_front();
    }
    if (!acknowledgeTimer_->isActive())
        startWait(acknowledgeTimer_, timing_.acknowledgeWithin);
    if (phase_ == Phase::Draining) {
        if (inFlight_.empty() && alarmsInFlight_.empty())
            closeNow();
        return;
    }
    checkCaughtUp(!moreWaiting_);
    if (moreWaiting_)
        pump();
}

void Publisher::writeAcknowledgements() {
    if (!alarmsAcknowledged_.empty()) {
        try {
            backlog_.acknowledgeAlarms(alarmsAcknowledged_);
            alarmsAcknowledged_.clear();
        } catch (const BacklogFailure& failure) {
            reportStore(failure);
            startWait(acknowledgeTimer_, timing_.acknowledgeWithin);
            return;
        }
    }
    if (acknowledged_ == written_ || acknowledged_.range == 0)
        return;
    try {
        backlog_.acknowledge(acknowledged_);
        written_ = acknowledged_;
    } catch (const BacklogFailure& failure) {
        reportStore(failure);
        startWait(acknowledgeTimer_, timing_.acknowledgeWithin);
    }
}

// The connection is given up: it is deleted once its signal has returned, and what it
// had in flight is sent again on the next one.
void Publisher::dropConnection() {
    writeAcknowledgements();
    if (connection_) {
        connection_->disconnect(this);
        connection_.release()->deleteLater();
    }
    forgetSent();
    drain_->stop();
    if (phase_ == Phase::Draining || phase_ == Phase::Closing)
        finishStop();
}

void Publisher::startWait(QTimer* timer, std::chrono::milliseconds wait) {
    timer->start(unit_.of(wait));
}

void Publisher::retryAfter(const RetrySchedule& schedule, int& attempts) {
    startWait(retry_, schedule.wait(++attempts));
}

void Publisher::onFailed(const BrokerFailure& failure) {
    lasting_->stop();
    dropConnection();
    if (phase_ == Phase::Idle)
        return;
    phase_ = Phase::Waiting;
    // A station of the same name that connects again as soon as it has lost its own
    // connection closes this one soon after it was made, time after time; a connection
    // that cannot be made (the broker restarting, say) is no take-over. Once taken over,
    // every closing before the connection has lasted is the other station coming back.
    const bool soon = up_.isValid() && up_.elapsed() < unit_.of(timing_.quickClosing).count();
    up_.invalidate();
    quickClosings_ = failure.closedByBroker && soon ? quickClosings_ + 1 : 0;
    const bool takenOver =
        failure.kind == BrokerFailure::Kind::TakenOver ||
        (failure.closedByBroker && (takenOver_ || quickClosings_ >= quickClosingsOfATakeOver));
    if (takenOver) {
        untold_.reset();
        failing_ = true;
        takenOver_ = true;
        BrokerFailure told{BrokerFailure::Kind::TakenOver, failure.reason};
        if (failure.kind != BrokerFailure::Kind::TakenOver)
            told.reason = QStringLiteral("it closed this station's connection %1 times in a row "
                                         "as soon as it was made, as a broker does when another "
                                         "client connects under the same name")
                              .arg(quickClosings_);
        emit failed(told);
        retryAfter(timing_.takeOverRetry, takeOverAttempts_);
        return;
    }
    if (failure.closedByBroker && !failing_) {
        untold_ = failure;
        retryAfter(timing_.retry, attempts_);
        return;
    }
    failing_ = true;
    if (untold_)
        emit failed(*std::exchange(untold_, std::nullopt));
    emit failed(failure);
    retryAfter(timing_.retry, attempts_);
}

// The connection has lasted: a station that took the name over is gone.
void Publisher::lasted() {
    if (!takenOver_)
        return;
    takenOver_ = false;
    takeOverAttempts_ = 0;
    checkCaughtUp(!moreWaiting_);
}

void Publisher::noteRecordLogged() {
    if (!recordNoted_.exchange(true))
        QMetaObject::invokeMethod(this, &Publisher::pump, Qt::QueuedConnection);
}

// Delete all emptied the backlog with the records. What is in flight is gone; its
// acknowledgements name ranges that no longer exist, and change nothing.
void Publisher::recordsDeleted(bool markRange) {
    if (markRange && phase_ != Phase::Idle) {
        try {
            backlog_.openRange();
        } catch (const BacklogFailure& failure) {
            reportStore(failure);
        }
    }
    pump();
}

void Publisher::publishState(const StationSnapshot& snapshot, const QDateTime& time) {
    if (settings_.station.isEmpty())
        return;
    state_ = statePayload(settings_.station, snapshot, time, settings_.names);
    if (phase_ == Phase::Connected)
        publishControl(settings_.topic("state"), state_, 0);
}

void Publisher::stop(bool markRange) {
    startAfterStop_.reset();
    markEnd_ = markEnd_ || markRange;
    switch (phase_) {
    case Phase::Idle:
    case Phase::Draining:
    case Phase::Closing:
        return;
    case Phase::Connecting:
    case Phase::Waiting:
        retry_->stop();
        phase_ = Phase::Closing;
        dropConnection();
        return;
    case Phase::Connected:
        phase_ = Phase::Draining;
        if (inFlight_.empty() && alarmsInFlight_.empty())
            closeNow();
        else
            drain_->start(drainWithinMs);
        return;
    }
}

// The retained status says "offline" before the clean DISCONNECT, which keeps the
// broker from sending the will.
void Publisher::closeNow() {
    drain_->stop();
    phase_ = Phase::Closing;
    publishControl(settings_.topic("status"), "offline", 1);
    if (connection_)
        connection_->close();
    else
        finishStop();
}

void Publisher::finishStop() {
    if (phase_ == Phase::Idle)
        return;
    phase_ = Phase::Idle;
    writeAcknowledgements();
    acknowledgeTimer_->stop();
    storeRetry_->stop();
    lasting_->stop();
    if (connection_) {
        connection_->disconnect(this);
        connection_.release()->deleteLater();
    }
    inFlight_.clear();
    alarmsInFlight_.clear();
    if (markEnd_) {
        markEnd_ = false;
        try {
            backlog_.closeRange();
        } catch (const BacklogFailure&) {
            // Left open, the range is closed when the station next starts.
        }
    }
    backlog_.close();
    emit stopped();
    if (startAfterStop_) {
        const StartRequest request = *startAfterStop_;
        startAfterStop_.reset();
        start(request.settings, request.markRange);
    }
}

void Publisher::finish(bool markRange) {
    startAfterStop_.reset();
    if (phase_ != Phase::Idle) {
        QEventLoop loop;
        connect(this, &Publisher::stopped, &loop, &QEventLoop::quit);
        QTimer::singleShot(finishWithinMs, &loop, &QEventLoop::quit);
        stop(markRange);
        if (phase_ != Phase::Idle)
            loop.exec();
        if (phase_ != Phase::Idle) {
            phase_ = Phase::Closing;
            finishStop();
        }
    }
    connection_.reset();
    backlog_.close();
}

std::int64_t Publisher::pendingRecords() {
    try {
        return backlog_.pending();
    } catch (const BacklogFailure&) {
        return -1;
    }
}
