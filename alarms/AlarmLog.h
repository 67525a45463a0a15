#pragma once

#include "alarms/AlarmEvent.h"

#include <array>
#include <memory>
#include <vector>

class LogStore;

// The alarm events in the record file (store/AlarmTables.h): each batch of events is one
// transaction of its own, with what each channel's alarm stands at after it, on the
// store's connection of the moment. Alarm events are few, so they do not wait for the
// next record: an event is on disk before anyone is told of it, also while no frame comes.
// Throws sqlite::Error.
class AlarmLog {
public:
    // Creates the tables where missing.
    explicit AlarmLog(LogStore& store);
    // Follows the store opened in place of the one before (after delete all).
    void attach(LogStore& store);

    // What every channel's alarm stood at after the last events stored.
    std::array<AlarmState, 8> states();
    // The newest events, newest first, at most `most`.
    std::vector<AlarmEvent> newest(int most);
    // Stores the events in order and gives each its id, and what every channel's alarm
    // stands at after them; forBroker[i] marks event i as waiting for the broker.
    void store(std::vector<AlarmEvent>& events, const std::vector<bool>& forBroker,
               const std::array<AlarmState, 8>& states);

private:
    LogStore& current();

    std::weak_ptr<LogStore> store_;
};
