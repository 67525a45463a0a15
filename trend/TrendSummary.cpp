/*
 * Condenses the log into buckets of lowest and highest readings at several levels, and keeps them
 * in step as records arrive. TrendFeed holds one open bucket per level and hands out those a new
 * record closes; NodeWriter stores these in the transaction that covers their records. On attach,
 * load rebuilds the open buckets from the table and takes in the remaining records itself, or sets
 * a long rest aside until build starts a TrendBuilder thread. When that ends, buildFinished loads
 * again. Records are summarized live between recordAppending and recordAppended, with a copy of
 * the feed to go back to.
 */
#include "trend/TrendSummary.h"

#include "store/RecordText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <cmath>
#include <cstring>
#include <limits>

namespace trend {

namespace {

// A state row with another number makes load empty the tables and summarize the whole log again,
// so a change in what the rows mean needs a new number.
constexpr int version = 1;
constexpr float none = std::numeric_limits<float>::quiet_NaN();

// Clears ok on a bad character but does not set it, so one flag can serve a series of calls. The
// caller must have checked that the text is long enough.
int digits(std::string_view text, size_t at, size_t count, bool& ok) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            ok = false;
            return 0;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(int year, int month, int day) {
    // Counts years from March, which puts the leap day last. For 1970-01-01 the year becomes 1969:
    // era 4, year 369 of it, day 306 of the year and day 135080 of the era, and 4 * 146097 +
    // 135080 - 719468 = 0.
    year -= month <= 2;
    // Division rounds toward zero, so a negative year is shifted first: January of year 0 counts
    // as year -1 and must land in era -1, not 0.
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return std::int64_t(era) * 146097 + dayOfEra - 719468;
}

// The raw bytes keep NaN as it is; bound as a real number, SQLite would turn it into NULL.
QByteArray blobOf(const std::array<float, channels>& values) {
    QByteArray bytes(int(sizeof(values)), Qt::Uninitialized);
    std::memcpy(bytes.data(), values.data(), sizeof(values));
    return bytes;
}

// A blob of another size counts as no reading on any channel, rather than being copied in part.
void readBlob(std::string_view bytes, std::array<float, channels>& values) {
    if (bytes.size() == sizeof(values))
        std::memcpy(values.data(), bytes.data(), sizeof(values));
    else
        values.fill(none);
}

} // namespace

// The fixed length and separators are checked before any digit is read, so digits stays inside the
// text.
std::optional<std::int64_t> storedSeconds(std::string_view text) {
    // yyyy-MM-dd HH:mm:ss+HH:MM
    if (text.size() != 25 || text[4] != '-' || text[7] != '-' ||
        (text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':' ||
        (text[19] != '+' && text[19] != '-') || text[22] != ':')
        return std::nullopt;
    bool ok = true;
    const int year = digits(text, 0, 4, ok);
    const int month = digits(text, 5, 2, ok);
    const int day = digits(text, 8, 2, ok);
    const int hour = digits(text, 11, 2, ok);
    const int minute = digits(text, 14, 2, ok);
    const int second = digits(text, 17, 2, ok);
    const int offsetHours = digits(text, 20, 2, ok);
    const int offsetMinutes = digits(text, 23, 2, ok);
    // A second of 60 is let through for leap seconds and counts as the first second of the next
    // minute.
    if (!ok || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60 || offsetMinutes > 59)
        return std::nullopt;
    // Local time minus offset gives UTC: 2024-01-01 00:30:00+01:00 is 1704067200 + 1800 - 3600 =
    // 1704065400.
    const std::int64_t offset =
        (offsetHours * 3600 + offsetMinutes * 60) * (text[19] == '-' ? -1 : 1);
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

void createTables(sqlite::Connection& db) {
    // Without a rowid the rows themselves lie in key order, so a run of buckets at one level is
    // read from neighbouring pages.
    db.execute("CREATE TABLE IF NOT EXISTS trend_summary (level INTEGER NOT NULL, bucket INTEGER "
               "NOT NULL, records INTEGER NOT NULL, t_first INTEGER NOT NULL, t_last INTEGER NOT "
               "NULL, t_lo INTEGER NOT NULL, t_hi INTEGER NOT NULL, lo BLOB NOT NULL, hi BLOB NOT "
               "NULL, PRIMARY KEY (level, bucket)) WITHOUT ROWID");
    // The check on id allows a single row, which tells which log the summary was made from.
    db.execute("CREATE TABLE IF NOT EXISTS trend_state (id INTEGER PRIMARY KEY CHECK (id = 1), "
               "version INTEGER NOT NULL, first_rowid INTEGER NOT NULL, first_time TEXT NOT NULL)");
    LogStore::followsLog(db, QStringLiteral("trend_summary"));
    LogStore::followsLog(db, QStringLiteral("trend_state"));
}

void emptyTables(sqlite::Connection& db) {
    db.execute("DELETE FROM trend_summary");
    db.execute("DELETE FROM trend_state");
}

// Replacing matters after a restart: load can restore a bucket that is already written as the open
// one, and the next record then closes and writes it again.
NodeWriter::NodeWriter(sqlite::Connection& db)
    : insert_(db.prepare("INSERT OR REPLACE INTO trend_summary (level, bucket, records, t_first, "
                         "t_last, t_lo, t_hi, lo, hi) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"))
    , mark_(db.prepare("INSERT OR REPLACE INTO trend_state (id, version, first_rowid, first_time) "
                       "VALUES (1, ?1, ?2, ?3)")) {}

void NodeWriter::write(const LevelNode& closed) {
    const TrendNode& node = closed.node;
    insert_.bind(1, std::int64_t(closed.level));
    insert_.bind(2, closed.bucket);
    insert_.bind(3, node.records);
    insert_.bind(4, node.tFirst);
    insert_.bind(5, node.tLast);
    insert_.bind(6, node.tLo);
    insert_.bind(7, node.tHi);
    const QByteArray lo = blobOf(node.lo);
    const QByteArray hi = blobOf(node.hi);
    insert_.bindBlob(8, {lo.constData(), size_t(lo.size())});
    insert_.bindBlob(9, {hi.constData(), size_t(hi.size())});
    insert_.run();
}

// load compares rowid and text with the log's first row and discards the summary if either
// differs, so the text must be exactly what the log stores.
void NodeWriter::markLog(std::int64_t rowid, const QString& timeAndDate) {
    mark_.bind(1, std::int64_t(version));
    mark_.bind(2, rowid);
    mark_.bind(3, timeAndDate);
    mark_.run();
}

// Expects the columns rowid, TimeAndDate, Temp1 to Temp8 in that order. A time that cannot be read
// becomes the lowest value, which hasTime tests for.
TrendRecord recordAt(const sqlite::Statement& row) {
    TrendRecord record;
    record.rowid = row.integer(0);
    record.time = storedSeconds(row.utf8(1)).value_or(std::numeric_limits<std::int64_t>::min());
    for (int k = 0; k < channels; ++k)
        record.temps[size_t(k)] = numberAt(row, 2 + k);
    return record;
}

// first is the column of records; the six others must follow in the order of the table.
TrendNode nodeAt(const sqlite::Statement& row, int first) {
    TrendNode node;
    node.records = row.integer(first);
    node.tFirst = row.integer(first + 1);
    node.tLast = row.integer(first + 2);
    node.tLo = row.integer(first + 3);
    node.tHi = row.integer(first + 4);
    readBlob(row.utf8(first + 5), node.lo);
    readBlob(row.utf8(first + 6), node.hi);
    return node;
}

// The type is checked first because SQLite converts on request: text without a number would read
// as 0 and pass for a temperature.
double numberAt(const sqlite::Statement& row, int column) {
    const sqlite::Statement::Type type = row.type(column);
    return type == sqlite::Statement::Type::Integer || type == sqlite::Statement::Type::Real
               ? row.real(column)
               : std::numeric_limits<double>::quiet_NaN();
}

bool hasTime(const TrendRecord& record) {
    return record.time != std::numeric_limits<std::int64_t>::min();
}

} // namespace trend

namespace {

// The lower bound is exclusive, so a caller passes the last rowid it has dealt with and carries on
// from there.
constexpr const char* selectRecords =
    "SELECT rowid, TimeAndDate, Temp1, Temp2, Temp3, Temp4, Temp5, Temp6, Temp7, Temp8 FROM log "
    "WHERE rowid > ?1 AND rowid <= ?2 ORDER BY rowid LIMIT ?3";

std::int64_t maxRowid(sqlite::Connection& db) {
    sqlite::Statement last = db.prepare("SELECT max(rowid) FROM log");
    return last.step() ? last.integer(0) : 0;
}

} // namespace

// NaN rather than 0 marks a channel without readings, so the first reading sets both ends.
TrendNode::TrendNode() {
    lo.fill(trend::none);
    hi.fill(trend::none);
}

// tFirst and tLast follow the order of the log, tLo and tHi the clock: times 100, 40, 70 give
// first 100, last 70, lowest 40, highest 100.
void TrendNode::add(std::int64_t time, const std::array<double, trend::channels>& temps) {
    if (records == 0) {
        tFirst = tLo = tHi = time;
    } else {
        tLo = std::min(tLo, time);
        tHi = std::max(tHi, time);
    }
    tLast = time;
    ++records;
    for (size_t k = 0; k < size_t(trend::channels); ++k) {
        const double value = temps[k];
        if (std::isnan(value))
            continue;
        // Readings beyond a float's range (a received "1e39") are kept as infinite: the
        // conversion itself would be undefined.
        constexpr double most = std::numeric_limits<float>::max();
        const float low = value > most    ? std::numeric_limits<float>::infinity()
                          : value < -most ? -std::numeric_limits<float>::infinity()
                                          : float(value);
        // lo and hi are set together, so testing lo is enough for both.
        if (std::isnan(lo[k])) {
            lo[k] = hi[k] = low;
        } else {
            lo[k] = std::min(lo[k], low);
            hi[k] = std::max(hi[k], low);
        }
    }
}

// The other node must come later in the log, because tFirst is kept and tLast is taken from it.
// Empty nodes have no times and must not take part.
void TrendNode::add(const TrendNode& later) {
    if (later.records == 0)
        return;
    if (records == 0) {
        *this = later;
        return;
    }
    tLo = std::min(tLo, later.tLo);
    tHi = std::max(tHi, later.tHi);
    tLast = later.tLast;
    records += later.records;
    for (size_t k = 0; k < size_t(trend::channels); ++k) {
        if (std::isnan(later.lo[k]))
            continue;
        if (std::isnan(lo[k])) {
            lo[k] = later.lo[k];
            hi[k] = later.hi[k];
        } else {
            lo[k] = std::min(lo[k], later.lo[k]);
            hi[k] = std::max(hi[k], later.hi[k]);
        }
    }
}

// Expects rising rowids; one already passed is ignored. A record without a time moves lastRowid_
// on but enters no bucket, so a bucket with such records alone is never written.
void TrendFeed::add(const TrendRecord& record, std::vector<LevelNode>& closed) {
    if (record.rowid <= lastRowid_)
        return;
    lastRowid_ = record.rowid;
    if (!trend::hasTime(record))
        return;
    for (int level = 0; level < trend::levels; ++level) {
        Open& open = open_[size_t(level)];
        const std::int64_t bucket = trend::bucketOf(level, record.rowid);
        // Each level checks for itself whether the record begins a new bucket. With four buckets
        // to each one above, the record that opens leaf 4 closes leaf 3 and also bucket 0 of level
        // 1.
        if (open.bucket != bucket) {
            if (open.bucket >= 0 && open.node.records > 0)
                closed.push_back({level, open.bucket, open.node});
            open = {bucket, TrendNode()};
            if (level == 0)
                leafRecords_.clear();
        }
        open.node.add(record.time, record.temps);
    }
    leafRecords_.push_back(record);
}

// Sets the bucket alone: lastRowid_ and the leaf's records come from the records added afterwards.
void TrendFeed::restore(int level, std::int64_t bucket, const TrendNode& node) {
    open_[size_t(level)] = {bucket, node};
}

const TrendNode* TrendFeed::open(int level) const {
    const Open& open = open_[size_t(level)];
    return open.bucket >= 0 && open.node.records > 0 ? &open.node : nullptr;
}

// The thread uses cancelled_ and progress_ as soon as it starts, so both must be constructed
// before thread_. done is called on that thread, also after cancelling, and then with an empty
// problem.
TrendBuilder::TrendBuilder(const QString& path, TrendFeed feed, std::int64_t from, bool markFirst,
                           std::function<void(QString)> done)
    : thread_(
          [this, path, feed = std::move(feed), from, markFirst, done = std::move(done)]() mutable {
              QString problem;
              try {
                  run(path, std::move(feed), from, markFirst, cancelled_, progress_);
              } catch (const sqlite::Error& error) {
                  problem = error.reason();
              }
              done(problem);
          }) {}

TrendBuilder::~TrendBuilder() {
    // Set before joining, so the wait lasts until run next looks at the flag and not until the
    // whole log is read.
    cancelled_ = true;
    if (thread_.joinable())
        thread_.join();
}

void TrendBuilder::buildNow(const QString& path) {
    sqlite::Connection db(path, sqlite::Connection::Mode::ReadWrite);
    trend::createTables(db);
    {
        // Committed before run opens a connection of its own, whose writes would otherwise wait
        // for this one's lock.
        sqlite::Transaction transaction(db);
        trend::emptyTables(db);
        transaction.commit();
    }
    std::atomic<bool> cancelled = false;
    std::atomic<double> progress = 0;
    run(path, TrendFeed(), 0, true, cancelled, progress);
}

void TrendBuilder::run(const QString& path, TrendFeed feed, std::int64_t from, bool markFirst,
                       const std::atomic<bool>& cancelled, std::atomic<double>& progress) {
    sqlite::Connection db(path, sqlite::Connection::Mode::ReadWrite);
    db.setBusyTimeout(LogStore::busyTimeoutMs);
    db.execute("PRAGMA cache_size = -2048");
    // The end is fixed here. Records logged while the build runs are left to the load that follows
    // it.
    const std::int64_t last = maxRowid(db);
    trend::NodeWriter writer(db);
    sqlite::Statement read = db.prepare(selectRecords);
    constexpr std::int64_t chunk = 32768;

    std::vector<LevelNode> closed;
    std::optional<std::pair<std::int64_t, QString>> mark;
    std::int64_t after = from;
    while (after < last && !cancelled) {
        {
            // The read ends with this block, before the write transaction begins, so it is not
            // held open across the commit.
            sqlite::ResetOnExit resetAfterwards(read);
            read.bind(1, after);
            read.bind(2, last);
            read.bind(3, chunk);
            bool any = false;
            while (read.step()) {
                any = true;
                const TrendRecord record = trend::recordAt(read);
                if (markFirst && trend::hasTime(record)) {
                    // The text is copied because the view into the row does not outlast the next
                    // step.
                    mark.emplace(record.rowid, QString::fromUtf8(read.utf8(1).data(),
                                                                 qsizetype(read.utf8(1).size())));
                    markFirst = false;
                }
                feed.add(record, closed);
                after = record.rowid;
            }
            // Rows may have been deleted since last was taken. Without this the loop would ask for
            // the same empty range for ever.
            if (!any)
                after = last;
        }
        // Writes are checked for cancelling inside the transaction: delete all cancels
        // while it holds the file, so nothing is written after it emptied the tables.
        sqlite::Transaction transaction(db);
        if (cancelled)
            return;
        if (mark)
            writer.markLog(mark->first, mark->second);
        // Buckets of all levels closed by the same records are committed together; load relies on
        // this when it rebuilds upper levels from written ones. Buckets still open at the end are
        // dropped, as load restores them.
        for (const LevelNode& node : closed)
            writer.write(node);
        transaction.commit();
        mark.reset();
        closed.clear();
        // From 0 to 100000, the first chunk of 32768 records gives 0.33.
        progress = last > from ? double(after - from) / double(last - from) : 1.0;
    }
}

TrendSummary::TrendSummary(LogStore& store)
    : alive_(std::make_shared<bool>(true)) {
    attach(store);
}

TrendSummary::~TrendSummary() {
    detach();
}

void TrendSummary::detach() {
    // Stops and joins the builder first, so no thread writes for the old store once it is let go.
    builder_.reset();
    waiting_.reset();
    if (const std::shared_ptr<LogStore> store = store_.lock())
        store->removeCompanion(this);
    store_.reset();
}

void TrendSummary::attach(LogStore& store) {
    // Lets go of the earlier store first, so attach may be called again. The new one must be owned
    // by a shared_ptr for shared_from_this to work.
    detach();
    store_ = store.shared_from_this();
    path_ = store.path();
    problem_.clear();
    before_.reset();
    sqlite::Connection& db = store.connection();
    // The tables must exist before NodeWriter prepares its statements on them.
    trend::createTables(db);
    writer_ = std::make_unique<trend::NodeWriter>(db);
    writerOn_ = &db;
    load(db);
    // Joined last, so the store does not report records before the feed is restored, or at all if
    // load throws.
    store.addCompanion(this);
}

double TrendSummary::buildProgress() const {
    return builder_ ? builder_->progress() : waiting_ ? 0.0 : 1.0;
}

// Rebuilds the open buckets from the written ones, then summarizes what the summary
// lacks: at once when it is little, on a builder's thread otherwise.
void TrendSummary::load(sqlite::Connection& db) {
    // Tells readers to drop the buckets they kept.
    ++generation_;
    feed_ = TrendFeed();
    waiting_.reset();
    markNext_ = false;
    sqlite::Statement first =
        db.prepare("SELECT rowid, CAST(TimeAndDate AS TEXT) FROM log ORDER BY rowid LIMIT 1");
    const bool anyRecord = first.step();
    const std::int64_t last = maxRowid(db);

    sqlite::Statement state =
        db.prepare("SELECT version, first_rowid, first_time FROM trend_state WHERE id = 1");
    // With no record in the log there is nothing to compare, so the tables are emptied in that
    // case too.
    const bool ours = anyRecord && state.step() && state.integer(0) == trend::version &&
                      state.integer(1) == first.integer(0) && state.text(2) == first.text(1);
    // Both statements are reset before the transaction below, so their reads do not stay open
    // across it.
    state.reset();
    first.reset();
    if (!ours) {
        sqlite::Transaction transaction(db);
        trend::emptyTables(db);
        transaction.commit();
        // The next record with a time marks the log, whether it is read here, by the builder or
        // arrives live.
        markNext_ = true;
        if (!anyRecord)
            return;
    }

    std::array<std::int64_t, trend::levels> written;
    written.fill(-1);
    {
        // One look-up per level through the key: no scan of the summary.
        sqlite::Statement highest =
            db.prepare("SELECT max(bucket) FROM trend_summary WHERE level = ?1");
        for (int level = 0; level < trend::levels; ++level) {
            sqlite::ResetOnExit resetAfterwards(highest);
            highest.bind(1, std::int64_t(level));
            // max gives one row even where the level is empty, holding NULL. The test keeps that
            // apart from bucket 0.
            if (highest.step() && !std::holds_alternative<std::monostate>(highest.value(0)))
                written[size_t(level)] = highest.integer(0);
        }
    }
    // The written leaves cover rowids up to from. Above them the open bucket of each level
    // holds the written buckets below it and the open bucket below it, if not written.
    const std::int64_t from = (written[0] + 1) * trend::leafSize;
    sqlite::Statement children =
        db.prepare("SELECT bucket, records, t_first, t_last, t_lo, t_hi, lo, hi FROM trend_summary "
                   "WHERE level = ?1 AND bucket BETWEEN ?2 AND ?3 ORDER BY bucket");
    // Goes upward because each level may need the open bucket just restored below it. Say leaf 9
    // is the last written, with four buckets to each above: level 1 gets bucket 2 from leaves 8
    // and 9, then level 2 gets bucket 0 from written buckets 0 and 1 and the open bucket 2.
    for (int level = 1; from > 0 && level < trend::levels; ++level) {
        const std::int64_t open = trend::bucketOf(level, from);
        const std::int64_t lastChild = trend::bucketOf(level - 1, from);
        sqlite::ResetOnExit resetAfterwards(children);
        children.bind(1, std::int64_t(level - 1));
        children.bind(2, open * trend::fanOut);
        children.bind(3, lastChild);
        TrendNode node;
        bool lastWritten = false;
        while (children.step()) {
            node.add(trend::nodeAt(children, 1));
            lastWritten = children.integer(0) == lastChild;
        }
        // The open bucket below counts only if its row was not among those read, or its records
        // would be counted twice.
        if (!lastWritten && feed_.openBucket(level - 1) == lastChild)
            if (const TrendNode* below = feed_.open(level - 1))
                node.add(*below);
        if (node.records > 0)
            feed_.restore(level, open, node);
    }
    // The restored feed is set aside with its starting point and feed_ stays empty. Nothing runs
    // until build is called.
    if (last - from > tailSummarizedAtOnce) {
        waiting_ = Waiting{std::move(feed_), from};
        feed_ = TrendFeed();
        return;
    }
    sqlite::Transaction transaction(db);
    sqlite::Statement read = db.prepare(selectRecords);
    read.bind(1, from);
    read.bind(2, last);
    // One more than the longest rest that gets here, so the limit cuts nothing off.
    read.bind(3, tailSummarizedAtOnce + 1);
    std::vector<LevelNode> closed;
    while (read.step()) {
        const TrendRecord record = trend::recordAt(read);
        if (markNext_ && trend::hasTime(record)) {
            writer_->markLog(record.rowid, QString::fromUtf8(read.utf8(1).data(),
                                                             qsizetype(read.utf8(1).size())));
            markNext_ = false;
        }
        feed_.add(record, closed);
    }
    read.reset();
    for (const LevelNode& node : closed)
        writer_->write(node);
    transaction.commit();
}

void TrendSummary::build() {
    // Does nothing unless load has set work aside, so it can follow every load.
    if (!waiting_)
        return;
    Waiting waiting = std::move(*waiting_);
    waiting_.reset();
    startBuild(std::move(waiting.feed), waiting.from);
}

void TrendSummary::startBuild(TrendFeed feed, std::int64_t from) {
    feed_ = TrendFeed();
    // A new number for each build lets buildFinished tell a late message of an earlier one.
    const int build = ++build_;
    std::weak_ptr<bool> alive = alive_;
    auto done = [this, alive, build](const QString& problem) {
        // done runs on the builder's thread, so the result is queued to the application's thread.
        // The object may be gone by the time it arrives, which is why alive is tested there and
        // not here.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive, build, problem] {
                if (alive.lock())
                    buildFinished(build, problem);
            },
            Qt::QueuedConnection);
    };
    builder_ = std::make_unique<TrendBuilder>(path_, std::move(feed), from, markNext_, done);
    markNext_ = false;
}

void TrendSummary::buildFinished(int id, const QString& problem) {
    // The message may have been queued before detach dropped the builder or another build began;
    // it is then ignored.
    if (id != build_ || !builder_)
        return;
    builder_.reset();
    if (!problem.isEmpty()) {
        problem_ = problem;
    } else if (const std::shared_ptr<LogStore> store = store_.lock()) {
        try {
            // Takes up what the builder wrote and the records logged meanwhile, which
            // recordAppending passes over while the summary is not ready.
            load(store->connection());
            // Many records logged while it built: those are summarized the same way.
            build();
        } catch (const sqlite::Error& error) {
            problem_ = error.reason();
        }
    }
    // Counted on failure too, so readers start afresh before buildEnded_ is called. By then a
    // further build may already be running.
    ++generation_;
    if (buildEnded_)
        buildEnded_();
}

void TrendSummary::recordAppending(sqlite::Connection& db, std::int64_t rowid,
                                   const LogRecord& record) {
    // A record passed over here is still in the log, where a later load finds it.
    if (!ready())
        return;
    // The feed ignores a rowid it has had, so without going back a second try would not write the
    // buckets that the first one closed.
    if (before_) {
        // The same record again, after the disk was full: start from before its first try.
        feed_ = *before_;
        markNext_ = markedBefore_;
    }
    // Prepared statements belong to one connection, so a store that has changed its connection
    // needs a new writer.
    if (writerOn_ != &db) {
        trend::createTables(db);
        writer_ = std::make_unique<trend::NodeWriter>(db);
        writerOn_ = &db;
    }
    // Copied before the feed changes: the table rows go with the transaction if it fails, but the
    // feed in memory has to be put back by hand.
    before_ = feed_;
    markedBefore_ = markNext_;
    TrendRecord trendRecord;
    trendRecord.rowid = rowid;
    trendRecord.time = record.timeAndDate.toSecsSinceEpoch();
    for (size_t k = 0; k < size_t(trend::channels); ++k)
        trendRecord.temps[k] = record.temps[k];
    if (markNext_) {
        writer_->markLog(rowid, storedDateTime(record.timeAndDate));
        markNext_ = false;
    }
    std::vector<LevelNode> closed;
    feed_.add(trendRecord, closed);
    for (const LevelNode& node : closed)
        writer_->write(node);
}

void TrendSummary::recordAppended(bool stored) {
    // The rows were not stored, so feed and mark return to where they stood and the next record
    // finds memory and table in agreement.
    if (!stored && before_) {
        feed_ = std::move(*before_);
        markNext_ = markedBefore_;
    }
    before_.reset();
}
