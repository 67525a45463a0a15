#pragma once

#include "alarms/AlarmEvent.h"
#include "alarms/AlarmJudge.h"
#include "alarms/AlarmList.h"
#include "alarms/AlarmSettings.h"
#include "model/StationModel.h"

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class AlarmLog;
class AlarmSound;
class DesktopNotifier;
class LogStore;
class Reports;

// The station's alarms, as section [alarms] of the settings file asks for them; without
// the section they do nothing at all and the record file gets no table of theirs.
//
// They follow the model on the user-interface thread, after each round of events (never
// inside the receive path): every lamp change the pass made since, and then what each
// channel shows now, are judged (AlarmJudge). The delay runs on the steady clock, so that
// the wall clock set back or forward while a change waits neither holds the event back
// nor brings it early; events are stamped with the wall clock. The events that
// count are stored in the record file at once (AlarmLog), listed (AlarmList), and told:
// eventsCounted() for the fronts, a desktop notification and a sound when asked for, and
// marked for the broker when asked for and remote logging is on. Events that cannot be
// stored are kept and stored again every few seconds; the failure is told once per streak.
class Alarms : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::int64_t()>; // ms since 1970-01-01 00:00 UTC
    static constexpr int storeRetryMs = 2000;

    Alarms(StationModel& model, Reports& reports, QObject* parent = nullptr);
    ~Alarms() override;

    // Turns the alarms on or off and gives them their settings.
    void apply(const AlarmSettings& settings);
    const AlarmSettings& settings() const { return settings_; }
    bool enabled() const { return settings_.present; }

    // The record file was opened (at start-up, again after delete all): the first time,
    // each channel's alarm goes on as it stood when the station last ran; the list
    // shows the file's newest events. Throws nothing: a file that cannot be read is told.
    void attach(LogStore& store);
    // Every record was deleted, and the events with them; call it before attach() to the
    // store opened again. What each channel's alarm stands at is no record and stays.
    void recordsDeleted();
    // Whether events are to be marked for the broker now (remote logging is on).
    void setPublishing(std::function<bool()> publishing) { publishing_ = std::move(publishing); }

    // The notifications offer to show the alarm list (a window front can show it).
    void offerShowing(bool offer);

    // Judges what changed, now (the model's changes and the delay's timer call it).
    void check();
    // The wall clock that stamps the events, and the steady one the delay runs on (ms from
    // any start); one clock for both where they are the same (tests).
    void setClocks(Clock wall, Clock steady);
    void setClock(const Clock& clock) { setClocks(clock, clock); }

    // What each channel's alarm stands at, its times on the wall clock.
    AlarmState state(int chan) const;
    const AlarmJudge& judge() const { return judge_; }
    bool anyActive() const { return judge_.anyActive(); }
    AlarmList& list() { return list_; }
    // While notifications are asked for.
    DesktopNotifier* notifier() const { return notifier_.get(); }
    // Events counted and not yet stored.
    std::size_t waiting() const { return waiting_.size(); }

signals:
    // In the order they happened, each once, whether it could be stored yet or not.
    void eventsCounted(const std::vector<AlarmEvent>& events);
    // Events marked for the broker are in the record file.
    void storedForBroker();
    // Whether any channel is in alarm changed.
    void activeChanged(bool any);
    // The operator asked on a notification to see the alarms.
    void showRequested();

private:
    void modelChanged(StationModel::Changes what);
    void tell(std::vector<AlarmEvent> events);
    // Stores the events waiting, and what each channel's alarm stands at (also with no
    // event waiting when `always`); those stored, with their ids, or none when it failed.
    std::vector<AlarmEvent> storeWaiting(bool always = false);
    std::array<AlarmState, 8> states() const;
    // From the steady clock to the wall clock, and back, as the two stand now.
    std::int64_t wallOf(std::int64_t steady) const;
    std::int64_t steadyOf(std::int64_t wall) const;
    void schedule();
    void listFromFile();

    StationModel& model_;
    Reports& reports_;
    AlarmSettings settings_;
    AlarmJudge judge_;
    AlarmList list_;
    Clock wall_;
    Clock steady_;
    std::function<bool()> publishing_;
    std::unique_ptr<AlarmLog> log_;
    std::unique_ptr<DesktopNotifier> notifier_;
    std::unique_ptr<AlarmSound> sound_;
    std::vector<AlarmEvent> waiting_;
    std::vector<bool> waitingForBroker_;
    bool restored_ = false;
    bool offerShowing_ = false;
    bool active_ = false;
    QTimer deadline_;
    QTimer storeRetry_;
    QMetaObject::Connection changes_;
};
