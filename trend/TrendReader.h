#pragma once

#include "store/Sqlite.h"
#include "trend/TrendSummary.h"

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

// One pixel column of a chart: the records that fall into it, at a glance.
struct TrendColumn {
    std::int64_t tStart = 0; // time of its first and last record, in seconds since the epoch
    std::int64_t tEnd = 0;
    // The line does not come from the column before: the records are further apart than
    // a gap, or the clock was set back between them.
    bool breakBefore = false;
    std::int64_t records = 0;
    std::array<float, trend::channels> lo; // NaN where the channel had no number
    std::array<float, trend::channels> hi;
};

// A time range drawn at one column per pixel: columns in the order of the records, so a
// clock set back shows as a break and a second run over the same times.
struct TrendPicture {
    double t0 = 0; // seconds since the epoch
    double t1 = 0;
    int width = 0;
    std::vector<TrendColumn> columns;
};

// Reads the trend summary of a record file on a connection of its own: what a time range
// looks like at a given number of pixel columns, the record nearest a moment, the
// records of a range. It reads the buckets that a range needs at the coarsest level that
// still fits a column, so the cost follows the pixels and not the records; buckets once
// read are kept for the next picture (a pan or zoom step reads only what is new).
//
// With the summary it was given (on the same thread) it also reads the open buckets and
// the newest records from memory; without one (on another thread) it reads those from
// the log. Throws sqlite::Error when the file cannot be read.
class TrendReader {
public:
    TrendReader(const QString& path, const TrendSummary* summary);

    TrendPicture picture(double t0, double t1, int width);
    // The record nearest t within tolerance seconds, if any.
    std::optional<TrendRecord> nearest(double t, double tolerance);
    // The earliest and latest time there is.
    std::optional<std::pair<std::int64_t, std::int64_t>> extent();
    // Rowid ranges, in order, that hold every record timed within [t0, t1] (and others).
    std::vector<std::pair<std::int64_t, std::int64_t>> rowRanges(double t0, double t1);

    // The reader's own connection, for other reads of the same file beside it.
    sqlite::Connection& connection() { return db_; }

    // Forgets the buckets kept (the summary was rebuilt or emptied).
    void forget();
    std::size_t keptBytes() const;

private:
    struct Item {
        std::int64_t firstRowid;
        TrendNode node;
    };
    enum class Mode { Picture, Records, Ranges };
    struct Visit {
        Mode mode;
        double t0;
        double t1;
        double column; // seconds per column (Picture)
        std::vector<Item> items;
        std::vector<TrendRecord> records;
        std::vector<std::int64_t> leaves; // Ranges
    };
    void descend(Visit& visit);
    void nodesAt(int level, const std::vector<std::int64_t>& buckets,
                 std::vector<std::optional<TrendNode>>& found);
    const std::vector<TrendRecord>& leaf(std::int64_t bucket);
    bool complete(std::int64_t leaf);
    // Reads the complete leaves not kept yet, a run at a time.
    void readLeaves(const std::vector<std::int64_t>& leaves);
    std::int64_t lastRowid();

    template <class Value> class Kept {
    public:
        explicit Kept(std::size_t perGeneration)
            : perGeneration_(perGeneration) {}
        const Value* find(std::uint64_t key);
        const Value& keep(std::uint64_t key, Value value);
        void clear() {
            current_.clear();
            previous_.clear();
        }
        std::size_t size() const { return current_.size() + previous_.size(); }

    private:
        std::size_t perGeneration_;
        std::unordered_map<std::uint64_t, Value> current_;
        std::unordered_map<std::uint64_t, Value> previous_;
    };

    sqlite::Connection db_;
    const TrendSummary* summary_;
    int generation_ = 0;
    sqlite::Statement nodes_;
    sqlite::Statement records_;
    sqlite::Statement last_;
    Kept<TrendNode> keptNodes_{16384};
    Kept<std::vector<TrendRecord>> keptLeaves_{2048};
    std::vector<TrendRecord> scratch_; // the newest leaf, read afresh each time
};
