#pragma once

#include "store/LogStore.h"
#include "store/Sqlite.h"
#include "model/StationModel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The lamp and heater history in the record file: one row of table transitions per change
// of what a channel's alarm lamp or heater shows (channel, when, which, on or off),
// written in the transaction of the next record, so logging gains no commit and the
// history survives restarts. The first record after the log is opened also writes what
// every channel shows then, so a run never continues the history of the one before.
class TransitionLog : public LogCompanion {
public:
    TransitionLog(LogStore& store, StationModel& model);
    ~TransitionLog() override;
    // Follows the store opened in place of the one before (after delete all).
    void attach(LogStore& store);

    // Creates it where missing; it follows log, so delete all empties it with it.
    static void createTable(sqlite::Connection& db);

    // Changes waiting for the next record are kept up to this many (the oldest go).
    static constexpr std::size_t pendingKept = 8192;

    void recordAppending(sqlite::Connection& db, std::int64_t rowid,
                         const LogRecord& record) override;
    void recordAppended(bool stored) override;

private:
    void detach();

    std::weak_ptr<LogStore> store_;
    StationModel& model_;
    std::optional<sqlite::Statement> insert_;
    const sqlite::Connection* insertOn_ = nullptr; // the store may change its connection
    std::vector<Transition> pending_;
    bool started_ = false; // what every channel shows has been written this run
};

// What a lamp or heater showed during one pixel column.
enum class StripState : std::uint8_t {
    Unknown, // nothing known: before the first change kept
    Off,     // heater off, or lamp inside the band, the whole column
    On,      // heater on, or lamp outside the band
    Both,    // it changed within the column
};

// Reads the history back a pixel column at a time, on the connection given.
class TransitionReader {
public:
    explicit TransitionReader(sqlite::Connection& db);
    // times in seconds since the epoch
    std::vector<StripState> states(int channel, Transition::Kind kind, double t0, double t1,
                                   int width);

private:
    sqlite::Statement range_;
    sqlite::Statement before_;
};
