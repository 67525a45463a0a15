#include "alarms/AlarmLog.h"

#include "store/AlarmTables.h"
#include "store/LogStore.h"

namespace {

const QString leaving = QStringLiteral("leaving");
const QString low = QStringLiteral("low");

QString limitName(AlarmLimit limit) {
    return limit == AlarmLimit::Low ? low : QStringLiteral("high");
}

AlarmLimit limitOf(const QString& name) {
    return name == low ? AlarmLimit::Low : AlarmLimit::High;
}

} // namespace

AlarmLog::AlarmLog(LogStore& store) {
    attach(store);
}

void AlarmLog::attach(LogStore& store) {
    alarmtables::create(store.connection());
    store_ = store.shared_from_this();
}

LogStore& AlarmLog::current() {
    const std::shared_ptr<LogStore> store = store_.lock();
    if (!store)
        throw sqlite::Error(QStringLiteral("the record file is not open"));
    return *store;
}

std::array<AlarmState, 8> AlarmLog::states() {
    sqlite::Connection& db = current().connection();
    alarmtables::create(db);
    std::array<AlarmState, 8> states{};
    sqlite::Statement query =
        db.prepare("SELECT channel, limit_name, limit_value, since_ms, value FROM alarm_state");
    while (query.step()) {
        const std::int64_t channel = query.integer(0);
        if (channel < 1 || channel > 8)
            continue;
        const auto number = [&](int column) {
            const sqlite::Value value = query.value(column);
            if (const auto* real = std::get_if<double>(&value))
                return *real;
            if (const auto* whole = std::get_if<std::int64_t>(&value))
                return double(*whole);
            return 0.0;
        };
        states[std::size_t(channel - 1)] = {true, limitOf(query.text(1)),
                                            std::int16_t(query.integer(2)), query.integer(3),
                                            number(4)};
    }
    return states;
}

std::vector<AlarmEvent> AlarmLog::newest(int most) {
    sqlite::Connection& db = current().connection();
    sqlite::Statement query =
        db.prepare("SELECT id, at_ms, since_ms, channel, kind, limit_name, limit_value, value "
                   "FROM alarm_events WHERE channel BETWEEN 1 AND 8 ORDER BY id DESC LIMIT ?1");
    query.bind(1, std::int64_t(most));
    std::vector<AlarmEvent> events;
    while (query.step()) {
        AlarmEvent event;
        event.id = query.integer(0);
        event.atMs = query.integer(1);
        event.sinceMs = query.integer(2);
        event.channel = int(query.integer(3) - 1);
        event.kind = query.text(4) == leaving ? AlarmKind::Leaving : AlarmKind::Returning;
        event.limit = limitOf(query.text(5));
        event.limitValue = std::int16_t(query.integer(6));
        const sqlite::Value value = query.value(7);
        if (const auto* real = std::get_if<double>(&value))
            event.value = *real;
        else if (const auto* whole = std::get_if<std::int64_t>(&value))
            event.value = double(*whole);
        events.push_back(event);
    }
    return events;
}

void AlarmLog::store(std::vector<AlarmEvent>& events, const std::vector<bool>& forBroker,
                     const std::array<AlarmState, 8>& states) {
    sqlite::Connection& db = current().connection();
    sqlite::Transaction transaction(db);
    sqlite::Statement insert =
        db.prepare("INSERT INTO alarm_events (at_ms, since_ms, channel, kind, limit_name, "
                   "limit_value, value, unsent) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const AlarmEvent& event = events[i];
        insert.bind(1, event.atMs);
        insert.bind(2, event.sinceMs);
        insert.bind(3, std::int64_t(event.channel + 1));
        insert.bind(4, event.kind == AlarmKind::Leaving ? leaving : QStringLiteral("returning"));
        insert.bind(5, limitName(event.limit));
        insert.bind(6, std::int64_t(event.limitValue));
        insert.bind(7, event.value);
        insert.bind(8, std::int64_t(i < forBroker.size() && forBroker[i] ? 1 : 0));
        insert.run();
        ids.push_back(db.lastInsertRowid());
    }
    db.execute("DELETE FROM alarm_state");
    sqlite::Statement keep =
        db.prepare("INSERT INTO alarm_state (channel, limit_name, "
                   "limit_value, since_ms, value) VALUES (?1, ?2, ?3, ?4, ?5)");
    for (std::size_t chan = 0; chan < states.size(); ++chan) {
        const AlarmState& state = states[chan];
        if (!state.active)
            continue;
        keep.bind(1, std::int64_t(chan + 1));
        keep.bind(2, limitName(state.limit));
        keep.bind(3, std::int64_t(state.limitValue));
        keep.bind(4, state.sinceMs);
        keep.bind(5, state.value);
        keep.run();
    }
    transaction.commit();
    for (std::size_t i = 0; i < events.size(); ++i)
        events[i].id = ids[i];
}
