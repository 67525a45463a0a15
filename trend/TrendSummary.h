#pragma once

#include "store/LogStore.h"
#include "store/Sqlite.h"

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

// The trend summary: the minimum and maximum of every channel over runs of consecutive
// records, kept in the record file beside table log so that a chart of ten million
// records costs what its pixels cost, not what its records do.
//
// The records are cut into buckets by rowid at fourteen levels: a bucket of level 0 holds
// the records of 16 consecutive rowids, one of level k + 1 the records of four buckets of
// level k. A bucket is written once the log has gone past it; the newest bucket of each
// level (the open one) is kept in memory and rebuilt from the file when it is opened.
namespace trend {

constexpr int channels = 8;
constexpr int levels = 14;
constexpr std::int64_t leafSize = 16;
constexpr int fanOut = 4;
// Records further apart than this (the station was off, or the port closed) leave a gap.
constexpr std::int64_t gapSeconds = 60;

constexpr std::int64_t bucketSize(int level) {
    return leafSize << (2 * level);
}
constexpr std::int64_t bucketOf(int level, std::int64_t rowid) {
    return (rowid - 1) / bucketSize(level);
}
constexpr std::int64_t firstRowid(int level, std::int64_t bucket) {
    return bucket * bucketSize(level) + 1;
}
constexpr std::int64_t lastRowid(int level, std::int64_t bucket) {
    return (bucket + 1) * bucketSize(level);
}

// Seconds since the epoch of a stored TimeAndDate ("2026-12-22 10:33:01+01:00"); nothing
// for a text in another form.
std::optional<std::int64_t> storedSeconds(std::string_view text);

} // namespace trend

// One record as the trend reads it: times in seconds since the epoch; NaN for a reading
// that is no number.
struct TrendRecord {
    std::int64_t rowid = 0;
    std::int64_t time = 0;
    std::array<double, trend::channels> temps{};
};

// What a run of records looks like at a glance.
struct TrendNode {
    std::int64_t records = 0;
    std::int64_t tFirst = 0; // time of the first and last record, in rowid order
    std::int64_t tLast = 0;
    std::int64_t tLo = 0; // earliest and latest time (the clock may have been set back)
    std::int64_t tHi = 0;
    std::array<float, trend::channels> lo; // NaN where the channel had no number
    std::array<float, trend::channels> hi;

    TrendNode();
    void add(std::int64_t time, const std::array<double, trend::channels>& temps);
    // Adds the records of a node that follows this one.
    void add(const TrendNode& later);
    std::int64_t span() const { return tHi - tLo; }
};

struct LevelNode {
    int level = 0;
    std::int64_t bucket = 0;
    TrendNode node;
};

// The open buckets: the newest of each level, with the records of the newest leaf.
class TrendFeed {
public:
    // Adds the next record (rowids only grow); the buckets it closes go to closed.
    void add(const TrendRecord& record, std::vector<LevelNode>& closed);
    // Starts level's open bucket from nodes already written.
    void restore(int level, std::int64_t bucket, const TrendNode& node);

    std::int64_t lastRowid() const { return lastRowid_; }
    std::int64_t openBucket(int level) const { return open_[size_t(level)].bucket; }
    // The open bucket of a level, or null when the level has none.
    const TrendNode* open(int level) const;
    const std::vector<TrendRecord>& leafRecords() const { return leafRecords_; }

private:
    struct Open {
        std::int64_t bucket = -1;
        TrendNode node;
    };
    std::array<Open, trend::levels> open_;
    std::vector<TrendRecord> leafRecords_;
    std::int64_t lastRowid_ = 0;
};

// The summary's tables in a record file.
namespace trend {
// Creates them where missing; they follow log, so delete all empties them with it.
void createTables(sqlite::Connection& db);
void emptyTables(sqlite::Connection& db);
// Writes closed buckets (and, for the first record, the summary's mark of the log it
// belongs to). Runs inside the caller's transaction.
class NodeWriter {
public:
    explicit NodeWriter(sqlite::Connection& db);
    void write(const LevelNode& closed);
    void markLog(std::int64_t rowid, const QString& timeAndDate);

private:
    sqlite::Statement insert_;
    sqlite::Statement mark_;
};
TrendRecord recordAt(const sqlite::Statement& row); // rowid, TimeAndDate, Temp1 … Temp8
// A number column as a double; NaN for NULL and text.
double numberAt(const sqlite::Statement& row, int column);
TrendNode nodeAt(const sqlite::Statement& row, int firstColumn); // records … hi
} // namespace trend

// Feeds log's records with rowids above the feed's into the summary on its own
// connection, off the user-interface thread, writing the closed buckets a batch at a
// time in short transactions so that appends wait for milliseconds at most.
class TrendBuilder {
public:
    // done(problem) is called on the builder's thread at the end: problem is empty when
    // the summary was built up to the last record there was at the start.
    // Summarizes the records with rowids above from, continuing feed; markFirst when the
    // summary is empty, so the first record marks which log it belongs to.
    TrendBuilder(const QString& path, TrendFeed feed, std::int64_t from, bool markFirst,
                 std::function<void(QString)> done);
    ~TrendBuilder(); // stops the build and waits for it
    // 0 to 1.
    double progress() const { return progress_.load(); }
    void cancel() { cancelled_ = true; }

    // Builds the whole summary of a store at once on this thread (fixtures, tools).
    static void buildNow(const QString& path);

private:
    static void run(const QString& path, TrendFeed feed, std::int64_t from, bool markFirst,
                    const std::atomic<bool>& cancelled, std::atomic<double>& progress);

    std::atomic<bool> cancelled_ = false;
    std::atomic<double> progress_ = 0;
    std::thread thread_;
};

// The summary of the open record file, kept up to date record by record as a companion
// of its store. It lives on the user-interface thread with the store.
//
// Opening it reads the written buckets back; records the summary lacks (a file from
// before it was kept, or one another program changed) are summarized first: a few at
// once, many by a builder on its own thread once build() is called, while logging goes
// on. Until then the summary is not ready and the records appended meanwhile are left to
// the build.
class TrendSummary : public LogCompanion {
public:
    // Attaches to the store; throws sqlite::Error when the file cannot be read.
    explicit TrendSummary(LogStore& store);
    ~TrendSummary() override;
    // Follows the store opened in place of the one before (after delete all); throws
    // sqlite::Error when the file cannot be read.
    void attach(LogStore& store);

    // When the summary is not ready: whether it waits for build(), how far the build is
    // (0 to 1), and why it failed.
    bool ready() const { return !builder_ && !waiting_ && problem_.isEmpty(); }
    bool needsBuild() const { return waiting_.has_value(); }
    // Starts summarizing what the summary lacks on a builder's thread; only when asked
    // (by the graph window opening), so a station whose graph is never opened spends
    // nothing on it.
    void build();
    double buildProgress() const;
    const QString& problem() const { return problem_; }
    // Changes whenever the written buckets may have changed other than by appending.
    int generation() const { return generation_; }
    // Called on the user-interface thread when a build ends (ready or failed).
    void setBuildEnded(std::function<void()> ended) { buildEnded_ = std::move(ended); }

    const TrendFeed& feed() const { return feed_; }
    const QString& path() const { return path_; }

    static constexpr std::int64_t tailSummarizedAtOnce = 4096;

    void recordAppending(sqlite::Connection& db, std::int64_t rowid,
                         const LogRecord& record) override;
    void recordAppended(bool stored) override;

private:
    void load(sqlite::Connection& db);
    void startBuild(TrendFeed feed, std::int64_t from);
    void buildFinished(int id, const QString& problem);

    void detach();

    std::weak_ptr<LogStore> store_;
    QString path_;
    TrendFeed feed_;
    std::optional<TrendFeed> before_; // the feed before the record being appended
    // The summary is empty: the next record summarized is the log's first, and marks it.
    bool markNext_ = false;
    bool markedBefore_ = false;
    int build_ = 0;
    std::unique_ptr<trend::NodeWriter> writer_;
    const sqlite::Connection* writerOn_ = nullptr; // the store may change its connection
    std::unique_ptr<TrendBuilder> builder_;
    struct Waiting {
        TrendFeed feed;
        std::int64_t from;
    };
    std::optional<Waiting> waiting_; // a build that waits for build()
    std::shared_ptr<bool> alive_;
    QString problem_;
    int generation_ = 0;
    std::function<void()> buildEnded_;
};
