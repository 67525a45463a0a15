#pragma once

#include "model/StationModel.h"
#include "store/LogStore.h"
#include "store/Sqlite.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The lamp and heater history in the record file: one row of table transitions per change
// of what a channel's alarm lamp or heater shows (channel, when, which, on or off),
// written in the transaction of the next record, so logging gains no commit and the
// history survives restarts. The first record after the log is opened also writes what
// every channel shows then, so a run never continues the history of the one before.
//
// Table transitions is written in the order of the changes, so a record's changes go to
// its last page. For reading a channel's history by time, table transition_times holds
// the same rows ordered by channel, kind and time, up to the rowid of transitions that
// transition_times_state names; the rows after it (at most foldRows while the station
// logs) are read from transitions itself. They are added to transition_times foldRows at
// a time, inside a record's transaction, and when the log is opened: kept up to date row
// by row, its pages at sixteen places would be written with every change.
class TransitionLog : public LogCompanion {
public:
    TransitionLog(LogStore& store, StationModel& model);
    ~TransitionLog() override;
    // Follows the store opened in place of the one before (after delete all).
    void attach(LogStore& store);

    // Creates the tables where missing; they follow log, so delete all empties them with
    // it.
    static void createTable(sqlite::Connection& db);
    // Adds the rows of transitions that transition_times lacks to it.
    static void fold(sqlite::Connection& db);

    // Changes waiting for the next record are kept up to this many (the oldest go).
    static constexpr std::size_t pendingKept = 8192;
    static constexpr int foldRows = 512;

    void recordAppending(sqlite::Connection& db, std::int64_t rowid,
                         const LogRecord& record) override;
    void recordAppended(bool stored) override;

private:
    static void createTables(sqlite::Connection& db);
    void detach();

    std::weak_ptr<LogStore> store_;
    StationModel& model_;
    std::optional<sqlite::Statement> insert_;
    const sqlite::Connection* insertOn_ = nullptr; // the store may change its connection
    std::vector<Transition> pending_;
    bool started_ = false; // what every channel shows has been written this run
    // Rows of transitions written since transition_times last took them, before and
    // after the record being appended.
    int unfolded_ = 0;
    int unfoldedAppending_ = 0;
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
    struct Change {
        std::int64_t at = 0; // milliseconds since the epoch
        std::int64_t id = 0; // the rowid in transitions: the order of changes at one time
        bool on = false;
        bool operator<(const Change& other) const {
            return at != other.at ? at < other.at : id < other.id;
        }
    };
    std::vector<StripState> read(int channel, Transition::Kind kind, double t0, double t1,
                                 int width);

    sqlite::Statement begin_;
    sqlite::Statement end_;
    sqlite::Statement range_;
    sqlite::Statement before_;
    sqlite::Statement unfolded_;
};
