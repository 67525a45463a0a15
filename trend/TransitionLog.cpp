#include "trend/TransitionLog.h"

#include <cmath>
#include <optional>

namespace {

const char* kindText(Transition::Kind kind) {
    return kind == Transition::Kind::Heater ? "heater" : "lamp";
}

} // namespace

void TransitionLog::createTable(sqlite::Connection& db) {
    db.execute("CREATE TABLE IF NOT EXISTS transitions (record INTEGER NOT NULL, at_ms INTEGER "
               "NOT NULL, channel INTEGER NOT NULL, kind TEXT NOT NULL, state INTEGER NOT NULL)");
    db.execute("CREATE INDEX IF NOT EXISTS transitions_by_time ON transitions (channel, kind, "
               "at_ms)");
    LogStore::followsLog(db, QStringLiteral("transitions"));
}

namespace {
sqlite::Statement insertOn(sqlite::Connection& db) {
    TransitionLog::createTable(db);
    return db.prepare("INSERT INTO transitions (record, at_ms, channel, kind, state) "
                      "VALUES (?1, ?2, ?3, ?4, ?5)");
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
    insert_ = insertOn(store.connection());
    insertOn_ = &store.connection();
    store_ = store.shared_from_this();
    // What changed before belongs to the log that was open then.
    model_.takeTransitions();
    pending_.clear();
    started_ = false;
    store.addCompanion(this);
}

void TransitionLog::recordAppending(sqlite::Connection& db, std::int64_t rowid,
                                    const LogRecord& record) {
    if (insertOn_ != &db) {
        insert_ = insertOn(db);
        insertOn_ = &db;
    }
    std::vector<Transition> taken = model_.takeTransitions();
    pending_.insert(pending_.end(), taken.begin(), taken.end());
    if (pending_.size() > pendingKept)
        pending_.erase(pending_.begin(), pending_.end() - std::ptrdiff_t(pendingKept));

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
}

void TransitionLog::recordAppended(bool stored) {
    if (!stored)
        return;
    pending_.clear();
    started_ = true;
}

namespace {
// A file the history was never written to reads as one with no changes.
sqlite::Connection& withTable(sqlite::Connection& db) {
    TransitionLog::createTable(db);
    return db;
}
} // namespace

TransitionReader::TransitionReader(sqlite::Connection& db)
    : range_(withTable(db).prepare(
          "SELECT at_ms, state FROM transitions WHERE channel = ?1 AND kind = ?2 "
          "AND at_ms >= ?3 AND at_ms < ?4 ORDER BY at_ms LIMIT ?5"))
    , before_(db.prepare("SELECT at_ms, state FROM transitions WHERE channel = ?1 AND kind = ?2 "
                         "AND at_ms < ?3 ORDER BY at_ms DESC LIMIT 1")) {}

std::vector<StripState> TransitionReader::states(int channel, Transition::Kind kind, double t0,
                                                 double t1, int width) {
    std::vector<StripState> states(size_t(std::max(width, 0)), StripState::Unknown);
    if (width <= 0 || !(t1 > t0))
        return states;
    const double columnMs = (t1 - t0) * 1000 / width;
    const auto startMs = std::int64_t(std::floor(t0 * 1000));
    auto edge = [&](int column) { return startMs + std::int64_t(std::ceil(column * columnMs)); };
    const QString kindName = QString::fromLatin1(kindText(kind));
    auto stateBefore = [&](std::int64_t ms) -> std::optional<std::pair<std::int64_t, bool>> {
        sqlite::ResetOnExit resetAfterwards(before_);
        before_.bind(1, std::int64_t(channel));
        before_.bind(2, kindName);
        before_.bind(3, ms);
        if (!before_.step())
            return std::nullopt;
        return std::make_pair(before_.integer(0), before_.integer(1) != 0);
    };

    // Where the range holds few changes, all of them are read at once; where it holds
    // many more than columns, each column asks for the last change before its end.
    const std::int64_t most = 4 * std::int64_t(width);
    std::vector<std::pair<std::int64_t, bool>> changes;
    {
        sqlite::ResetOnExit resetAfterwards(range_);
        range_.bind(1, std::int64_t(channel));
        range_.bind(2, kindName);
        range_.bind(3, startMs);
        range_.bind(4, edge(width));
        range_.bind(5, most + 1);
        while (range_.step())
            changes.emplace_back(range_.integer(0), range_.integer(1) != 0);
    }
    if (std::int64_t(changes.size()) <= most) {
        std::optional<bool> on;
        if (const auto before = stateBefore(startMs))
            on = before->second;
        size_t next = 0;
        for (int column = 0; column < width; ++column) {
            const std::int64_t end = edge(column + 1);
            bool switched = false;
            for (; next < changes.size() && changes[next].first < end; ++next) {
                switched = switched || (on && *on != changes[next].second);
                on = changes[next].second;
            }
            if (on)
                states[size_t(column)] =
                    switched ? StripState::Both : (*on ? StripState::On : StripState::Off);
        }
        return states;
    }
    for (int column = 0; column < width; ++column) {
        const auto last = stateBefore(edge(column + 1));
        if (!last)
            continue;
        states[size_t(column)] = last->first >= edge(column)
                                     ? StripState::Both
                                     : (last->second ? StripState::On : StripState::Off);
    }
    return states;
}
