/*
 * Keeps the history of lamp and heater changes in the log's SQLite database and reads it back as
 * one state per column of a strip. Storing a record adds its changes to transitions; fold copies
 * them in batches to transition_times, which is keyed for lookups by channel, kind and time.
 * transition_times_state holds the last rowid copied, and reading merges in the rows past it.
 * Writing takes two steps: recordAppending inserts the rows, and recordAppended then tells whether
 * they were kept.
 */
#include "trend/TransitionLog.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// These words are stored in the kind column and matched by the reader, so rows already written are
// found only while they stay the same.
const char* kindText(Transition::Kind kind) {
    return kind == Transition::Kind::Heater ? "heater" : "lamp";
}

} // namespace

void TransitionLog::createTable(sqlite::Connection& db) {
    // All or none of them, also inside a record's transaction.
    db.execute("SAVEPOINT transition_tables");
    try {
        createTables(db);
    } catch (const sqlite::Error&) {
        // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE has to follow.
        db.execute("ROLLBACK TO transition_tables");
        db.execute("RELEASE transition_tables");
        throw;
    }
    db.execute("RELEASE transition_tables");
}

void TransitionLog::createTables(sqlite::Connection& db) {
    db.execute("CREATE TABLE IF NOT EXISTS transitions (record INTEGER NOT NULL, at_ms INTEGER "
               "NOT NULL, channel INTEGER NOT NULL, kind TEXT NOT NULL, state INTEGER NOT NULL)");
    // WITHOUT ROWID stores the rows in key order, so one channel's changes of a kind lie together
    // by time. id keeps changes of the same millisecond apart.
    db.execute("CREATE TABLE IF NOT EXISTS transition_times (channel INTEGER NOT NULL, kind TEXT "
               "NOT NULL, at_ms INTEGER NOT NULL, id INTEGER NOT NULL, state INTEGER NOT NULL, "
               "PRIMARY KEY (channel, kind, at_ms, id)) WITHOUT ROWID");
    db.execute("CREATE TABLE IF NOT EXISTS transition_times_state (id INTEGER PRIMARY KEY "
               "CHECK (id = 1), through INTEGER NOT NULL)");
    LogStore::followsLog(db, QStringLiteral("transitions"));
    LogStore::followsLog(db, QStringLiteral("transition_times"));
    LogStore::followsLog(db, QStringLiteral("transition_times_state"));
}

// With through at 120 and rows up to 150, rows 121 to 150 are copied and through becomes 150. The
// copy has to come first, as it reads the old mark.
void TransitionLog::fold(sqlite::Connection& db) {
    db.execute("INSERT OR REPLACE INTO transition_times (channel, kind, at_ms, id, state) "
               "SELECT channel, kind, at_ms, rowid, state FROM transitions WHERE rowid > "
               "coalesce((SELECT through FROM transition_times_state), 0)");
    db.execute("INSERT OR REPLACE INTO transition_times_state (id, through) VALUES (1, "
               "max(coalesce((SELECT through FROM transition_times_state), 0), "
               "coalesce((SELECT max(rowid) FROM transitions), 0)))");
}

namespace {

sqlite::Statement insertOn(sqlite::Connection& db) {
    TransitionLog::createTable(db);
    return db.prepare("INSERT INTO transitions (record, at_ms, channel, kind, state) "
                      "VALUES (?1, ?2, ?3, ?4, ?5)");
}

// Rows of transitions that transition_times lacks.
std::int64_t unfoldedRows(sqlite::Connection& db) {
    sqlite::Statement count =
        db.prepare("SELECT count(*) FROM transitions WHERE rowid > "
                   "coalesce((SELECT through FROM transition_times_state), 0)");
    return count.step() ? count.integer(0) : 0;
}

} // namespace

TransitionLog::TransitionLog(LogStore& store, StationModel& model)
    : model_(model) {
    attach(store);
}

TransitionLog::~TransitionLog() {
    detach();
}

void TransitionLog::detach() {
    if (const std::shared_ptr<LogStore> store = store_.lock())
        store->removeCompanion(this);
    store_.reset();
    insert_.reset();
}

void TransitionLog::attach(LogStore& store) {
    detach();
    sqlite::Connection& db = store.connection();
    insert_ = insertOn(db);
    insertOn_ = &db;
    // The index the history was read by before transition_times took its place.
    db.execute("DROP INDEX IF EXISTS transitions_by_time");
    // Rows the last run wrote after transition_times last took them.
    if (unfoldedRows(db) > 0) {
        sqlite::Transaction transaction(db);
        fold(db);
        transaction.commit();
    }
    unfolded_ = 0;
    store_ = store.shared_from_this();
    // What changed before belongs to the log that was open then.
    model_.takeTransitions();
    pending_.clear();
    // Makes the first record in this log write the state each channel is in, so the history has a
    // value to start from.
    started_ = false;
    store.addCompanion(this);
}

void TransitionLog::recordAppending(sqlite::Connection& db, std::int64_t rowid,
                                    const LogRecord& record) {
    // A prepared statement works only on its own connection, so a record on another one needs a
    // new statement.
    if (insertOn_ != &db) {
        insert_ = insertOn(db);
        insertOn_ = &db;
    }
    std::vector<Transition> taken = model_.takeTransitions();
    pending_.insert(pending_.end(), taken.begin(), taken.end());
    // While records fail to store, the changes pile up; past pendingKept the oldest are dropped.
    if (pending_.size() > pendingKept)
        pending_.erase(pending_.begin(), pending_.end() - std::ptrdiff_t(pendingKept));

    // A copy, so that the starting states added below do not enter pending_: if the record is not
    // stored, they are taken afresh for the next one.
    std::vector<Transition> rows = pending_;
    if (!started_) {
        for (int chan = 0; chan < StationModel::channelCount; ++chan) {
            const ChannelState& shown = model_.channel(chan);
            if (shown.lamp != Lamp::Start)
                rows.push_back({chan, record.timeAndDate, Transition::Kind::Lamp,
                                shown.lamp == Lamp::OutOfBand});
            if (shown.heater != Heater::None)
                rows.push_back({chan, record.timeAndDate, Transition::Kind::Heater,
                                shown.heater == Heater::On});
        }
    }
    for (const Transition& transition : rows) {
        insert_->bind(1, rowid);
        insert_->bind(2, std::int64_t(transition.time.toMSecsSinceEpoch()));
        insert_->bind(3, std::int64_t(transition.channel));
        insert_->bind(4, QString::fromLatin1(kindText(transition.kind)));
        insert_->bind(5, std::int64_t(transition.on ? 1 : 0));
        insert_->run();
    }
    // Held apart from unfolded_ until recordAppended confirms the record: with 10 rows unfolded
    // and 3 new ones this is 13, and unfolded_ stays 10 if storing fails.
    unfoldedAppending_ = unfolded_ + int(rows.size());
    if (unfoldedAppending_ >= foldRows) {
        fold(db);
        unfoldedAppending_ = 0;
    }
}

void TransitionLog::recordAppended(bool stored) {
    if (!stored)
        return;
    pending_.clear();
    started_ = true;
    unfolded_ = unfoldedAppending_;
}

namespace {
// A file the history was never written to reads as one with no changes.
sqlite::Connection& withTable(sqlite::Connection& db) {
    TransitionLog::createTable(db);
    return db;
}
} // namespace

// Members are set up in the order the class declares them, so begin_, whose initializer creates
// the tables, has to come before the statements that select from them.
TransitionReader::TransitionReader(sqlite::Connection& db)
    : begin_(withTable(db).prepare("SAVEPOINT transition_read"))
    , end_(db.prepare("RELEASE transition_read"))
    , range_(db.prepare("SELECT at_ms, id, state FROM transition_times WHERE channel = ?1 AND "
                        "kind = ?2 AND at_ms >= ?3 AND at_ms < ?4 ORDER BY at_ms, id LIMIT ?5"))
    , before_(db.prepare("SELECT at_ms, id, state FROM transition_times WHERE channel = ?1 AND "
                         "kind = ?2 AND at_ms < ?3 ORDER BY at_ms DESC, id DESC LIMIT 1"))
    , unfolded_(db.prepare("SELECT at_ms, rowid, state FROM transitions WHERE rowid > "
                           "coalesce((SELECT through FROM transition_times_state), 0) AND "
                           "channel = ?1 AND kind = ?2")) {}

std::vector<StripState> TransitionReader::states(int channel, Transition::Kind kind, double t0,
                                                 double t1, int width) {
    // Written as !(t1 > t0) so that a NaN time is turned away too.
    if (width <= 0 || !(t1 > t0))
        return std::vector<StripState>(size_t(std::max(width, 0)), StripState::Unknown);
    // transition_times and the rows it lacks, as of one moment.
    begin_.run();
    try {
        std::vector<StripState> states = read(channel, kind, t0, t1, width);
        end_.run();
        return states;
    } catch (...) {
        // Closes the savepoint after a failed read, or it would stay open on the connection. An
        // sqlite error here is dropped so that the first one reaches the caller.
        end_.reset();
        try {
            end_.run();
        } catch (const sqlite::Error&) {
        }
        throw;
    }
}

std::vector<StripState> TransitionReader::read(int channel, Transition::Kind kind, double t0,
                                               double t1, int width) {
    std::vector<StripState> states(size_t(width), StripState::Unknown);
    const double columnMs = (t1 - t0) * 1000 / width;
    const auto startMs = std::int64_t(std::floor(t0 * 1000));
    // A column runs from its own edge up to, not including, the next, so no change counts twice.
    // From 10 s to 11 s over 16 columns a column is 62.5 ms wide, and column 1 takes 10063 to
    // 10124.
    auto edge = [&](int column) { return startMs + std::int64_t(std::ceil(column * columnMs)); };
    const QString kindName = QString::fromLatin1(kindText(kind));
    const auto changeAt = [](const sqlite::Statement& row) {
        return Change{row.integer(0), row.integer(1), row.integer(2) != 0};
    };

    // The changes transition_times lacks: few, kept in order.
    std::vector<Change> unfolded;
    {
        sqlite::ResetOnExit resetAfterwards(unfolded_);
        unfolded_.bind(1, std::int64_t(channel));
        unfolded_.bind(2, kindName);
        while (unfolded_.step())
            unfolded.push_back(changeAt(unfolded_));
    }
    std::sort(unfolded.begin(), unfolded.end());

    // The last change before a moment.
    auto stateBefore = [&](std::int64_t ms) -> std::optional<Change> {
        std::optional<Change> last;
        {
            sqlite::ResetOnExit resetAfterwards(before_);
            before_.bind(1, std::int64_t(channel));
            before_.bind(2, kindName);
            before_.bind(3, ms);
            if (before_.step())
                last = changeAt(before_);
        }
        // Id 0 sorts the probe ahead of real rows, so a change at ms itself is left out, as in the
        // query. The later of the two sources wins: with 500 in the table and 700 unfolded, asking
        // at 600 gives 500 and at 800 gives 700.
        const auto after = std::lower_bound(unfolded.begin(), unfolded.end(), Change{ms, 0, false});
        if (after != unfolded.begin() && (!last || *last < *(after - 1)))
            last = *(after - 1);
        return last;
    };

    // Where the range holds few changes, all of them are read at once; where it holds
    // many more than columns, each column asks for the last change before its end.
    const std::int64_t most = 4 * std::int64_t(width);
    std::vector<Change> changes;
    {
        sqlite::ResetOnExit resetAfterwards(range_);
        range_.bind(1, std::int64_t(channel));
        range_.bind(2, kindName);
        range_.bind(3, startMs);
        range_.bind(4, edge(width));
        // One row past the limit tells that there are too many, without counting them: at width
        // 100, most is 400 and a 401st row sends the read to the lookups by column.
        range_.bind(5, most + 1);
        while (range_.step())
            changes.push_back(changeAt(range_));
    }
    if (std::int64_t(changes.size()) <= most) {
        for (const Change& change : unfolded)
            if (change.at >= startMs && change.at < edge(width))
                changes.push_back(change);
        std::sort(changes.begin(), changes.end());
    }
    if (std::int64_t(changes.size()) <= most) {
        std::optional<bool> on;
        if (const auto before = stateBefore(startMs))
            on = before->on;
        size_t next = 0;
        for (int column = 0; column < width; ++column) {
            const std::int64_t end = edge(column + 1);
            bool switched = false;
            for (; next < changes.size() && changes[next].at < end; ++next) {
                // A row that repeats the state, or the first one known, is no switch. From on, a
                // change to off and back gives Both, and the next column starts as on.
                switched = switched || (on && *on != changes[next].on);
                on = changes[next].on;
            }
            if (on)
                states[size_t(column)] =
                    switched ? StripState::Both : (*on ? StripState::On : StripState::Off);
        }
        return states;
    }
    // A last change inside the column gives Both; an older one gives its state to the whole
    // column, and none leaves it Unknown.
    for (int column = 0; column < width; ++column) {
        const auto last = stateBefore(edge(column + 1));
        if (!last)
            continue;
        states[size_t(column)] = last->at >= edge(column)
                                     ? StripState::Both
                                     : (last->on ? StripState::On : StripState::Off);
    }
    return states;
}
