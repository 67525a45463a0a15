#include "alarms/Alarms.h"

#include "alarms/AlarmLog.h"
#include "alarms/AlarmSound.h"
#include "alarms/DesktopNotifier.h"
#include "model/Reports.h"
#include "store/LogStore.h"

#include <QDateTime>
#include <QDir>
#include <algorithm>
#include <chrono>

namespace {

using Source = Reports::Source;

} // namespace

Alarms::Alarms(StationModel& model, Reports& reports, QObject* parent)
    : QObject(parent)
    , model_(model)
    , reports_(reports)
    , wall_(&QDateTime::currentMSecsSinceEpoch)
    , steady_([] {
        return std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
    }) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &Alarms::check);
    storeRetry_.setSingleShot(true);
    connect(&storeRetry_, &QTimer::timeout, this, [this] { storeWaiting(); });
}

Alarms::~Alarms() {
    model_.keepBandCrossings(false);
}

void Alarms::apply(const AlarmSettings& settings) {
    const bool was = enabled();
    settings_ = settings;
    judge_.setDelay(settings.delay);
    if (settings.notify && !notifier_) {
        notifier_ = std::make_unique<DesktopNotifier>(reports_);
        notifier_->offerShowing(offerShowing_);
        connect(notifier_.get(), &DesktopNotifier::showRequested, this, &Alarms::showRequested);
    } else if (!settings.notify) {
        notifier_.reset();
    }
    if (settings.sound && !sound_)
        sound_ = std::make_unique<AlarmSound>(reports_);
    else if (!settings.sound)
        sound_.reset();
    if (enabled() == was)
        return schedule();
    model_.keepBandCrossings(enabled());
    if (enabled()) {
        changes_ = connect(&model_, &StationModel::changed, this, &Alarms::modelChanged);
    } else {
        disconnect(changes_);
        deadline_.stop();
        storeRetry_.stop();
        log_.reset();
    }
}

void Alarms::setClocks(Clock wall, Clock steady) {
    wall_ = std::move(wall);
    steady_ = std::move(steady);
}

std::int64_t Alarms::wallOf(std::int64_t steady) const {
    return wall_() - (steady_() - steady);
}

std::int64_t Alarms::steadyOf(std::int64_t wall) const {
    return steady_() - (wall_() - wall);
}

AlarmState Alarms::state(int chan) const {
    AlarmState state = judge_.state(chan);
    if (state.active)
        state.sinceMs = wallOf(state.sinceMs);
    return state;
}

void Alarms::offerShowing(bool offer) {
    offerShowing_ = offer;
    if (notifier_)
        notifier_->offerShowing(offer);
}

void Alarms::attach(LogStore& store) {
    if (!enabled())
        return;
    try {
        if (log_)
            log_->attach(store);
        else
            log_ = std::make_unique<AlarmLog>(store);
        if (!restored_) {
            std::array<AlarmState, 8> states = log_->states();
            for (int chan = 0; chan < AlarmJudge::channelCount; ++chan) {
                AlarmState& state = states[std::size_t(chan)];
                state.sinceMs = steadyOf(state.sinceMs);
                judge_.restore(chan, state);
            }
            restored_ = true;
            active_ = judge_.anyActive();
            if (active_)
                emit activeChanged(true);
        }
        list_.reset(log_->newest(AlarmList::kept));
        storeWaiting(true);
    } catch (const sqlite::Error& error) {
        reports_.reportStreak(Source::Alarms,
                              QStringLiteral("The alarm events in the record file %1 cannot be "
                                             "read: %2.")
                                  .arg(QDir::toNativeSeparators(store.path()), error.reason()));
    }
    check();
}

void Alarms::modelChanged(StationModel::Changes what) {
    if (what & (StationModel::Readings | StationModel::Lamps | StationModel::Settings))
        check();
}

void Alarms::check() {
    if (!enabled())
        return;
    const std::int64_t now = steady_();
    std::vector<AlarmEvent> events;
    judge_.advance(now, events);
    for (const BandCrossing& crossing : model_.takeBandCrossings())
        if (crossing.received)
            judge_.observe(crossing.channel, now,
                           {crossing.outside, crossing.reading, crossing.low, crossing.high},
                           events);
    for (int chan = 0; chan < StationModel::channelCount; ++chan) {
        const ChannelState& channel = model_.channel(chan);
        if (channel.received && channel.lamp != Lamp::Start)
            judge_.observe(
                chan, now,
                {channel.lamp == Lamp::OutOfBand, channel.reading, channel.low, channel.high},
                events);
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const AlarmEvent& a, const AlarmEvent& b) { return a.atMs < b.atMs; });
    for (AlarmEvent& event : events) {
        const std::int64_t lasted = event.atMs - event.sinceMs;
        event.atMs = wallOf(event.atMs);
        event.sinceMs = event.atMs - lasted;
    }
    if (!events.empty())
        tell(events);
    schedule();
}

void Alarms::schedule() {
    const std::optional<std::int64_t> next = judge_.nextDeadline();
    if (!enabled() || !next) {
        deadline_.stop();
        return;
    }
    deadline_.start(int(std::clamp<std::int64_t>(*next - steady_(), 0, 24 * 3600 * 1000)));
}

std::array<AlarmState, 8> Alarms::states() const {
    std::array<AlarmState, 8> states{};
    for (int chan = 0; chan < AlarmJudge::channelCount; ++chan)
        states[std::size_t(chan)] = state(chan);
    return states;
}

std::vector<AlarmEvent> Alarms::storeWaiting(bool always) {
    if ((waiting_.empty() && !always) || !log_)
        return {};
    try {
        std::vector<AlarmEvent> events = waiting_;
        log_->store(events, waitingForBroker_, states());
        const bool forBroker = std::find(waitingForBroker_.cbegin(), waitingForBroker_.cend(),
                                         true) != waitingForBroker_.cend();
        waiting_.clear();
        waitingForBroker_.clear();
        storeRetry_.stop();
        reports_.recovered(Source::Alarms, QStringLiteral("The alarm events are stored again."));
        if (forBroker)
            emit storedForBroker();
        return events;
    } catch (const sqlite::Error& error) {
        reports_.reportStreak(
            Source::Alarms,
            QStringLiteral("The alarm events cannot be stored in the record file: %1. They are "
                           "kept and stored as soon as the file can be written.")
                .arg(error.reason()));
        if (!storeRetry_.isActive())
            storeRetry_.start(storeRetryMs);
        return {};
    }
}

// Stored first, so that what is told is on disk; told whether or not it could be.
void Alarms::tell(std::vector<AlarmEvent> events) {
    const bool forBroker = settings_.mqtt && publishing_ && publishing_();
    waiting_.insert(waiting_.end(), events.begin(), events.end());
    waitingForBroker_.insert(waitingForBroker_.end(), events.size(), forBroker);
    const std::vector<AlarmEvent> stored = storeWaiting();
    if (stored.size() >= events.size())
        std::copy(stored.end() - std::ptrdiff_t(events.size()), stored.end(), events.begin());
    list_.add(events);
    for (const AlarmEvent& event : events) {
        if (notifier_)
            notifier_->notify(event);
        if (sound_ && event.kind == AlarmKind::Leaving)
            sound_->play();
    }
    emit eventsCounted(events);
    if (judge_.anyActive() != active_) {
        active_ = judge_.anyActive();
        emit activeChanged(active_);
    }
}

void Alarms::recordsDeleted() {
    waiting_.clear();
    waitingForBroker_.clear();
    storeRetry_.stop();
    list_.reset({});
}
