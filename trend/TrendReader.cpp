/*
 * Answers questions about a time range by walking the summary's buckets from coarse to fine. The
 * walk, descend, is shared by pictures, nearest records and row ranges: a Visit says what to
 * collect, while nodesAt and leaf supply buckets and records from the summary's memory, from those
 * kept, or from the file. descend and extent ask lastRowid first, which also drops what is kept
 * once the summary's generation has changed, so it has to run before kept buckets are used.
 * Buckets follow rowids but ranges are times, so each bucket is tested by its lowest and highest
 * time.
 */
#include "trend/TrendReader.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The level takes the top 8 bits and the bucket the 56 below, so level 1, bucket 5 becomes 2^56 +
// 5. A bucket must be non-negative and below 2^56, or keys of two levels could meet.
std::uint64_t keyOf(int level, std::int64_t bucket) {
    return (std::uint64_t(level) << 56) | std::uint64_t(bucket);
}

// Both ends count as inside. tLo and tHi are compared rather than tFirst and tLast, because a
// bucket in which the clock was set back can end at an earlier time than it began.
bool overlaps(const TrendNode& node, double t0, double t1) {
    return double(node.tHi) >= t0 && double(node.tLo) <= t1;
}

TrendNode nodeOf(const TrendRecord& record) {
    TrendNode node;
    node.add(record.time, record.temps);
    return node;
}

// Consecutive runs of sorted buckets, as [first, last] pairs.
std::vector<std::pair<std::int64_t, std::int64_t>>
runsOf(const std::vector<std::int64_t>& buckets) {
    // {3, 4, 5, 9} gives [3, 5] and [9, 9], so two reads instead of four. The input must ascend
    // without duplicates: a repeated bucket would start a run of its own.
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    for (const std::int64_t bucket : buckets) {
        if (!runs.empty() && runs.back().second + 1 == bucket)
            runs.back().second = bucket;
        else
            runs.emplace_back(bucket, bucket);
    }
    return runs;
}

} // namespace

template <class Value> const Value* TrendReader::Kept<Value>::find(std::uint64_t key) {
    if (auto found = current_.find(key); found != current_.end())
        return &found->second;
    // A hit in the older generation moves to the current one and so outlives the next change of
    // generation. Its value has left the map before keep may discard that map, and the entry left
    // behind stays hidden because current_ is searched first.
    if (auto found = previous_.find(key); found != previous_.end())
        return &keep(key, std::move(found->second));
    return nullptr;
}

template <class Value> const Value& TrendReader::Kept<Value>::keep(std::uint64_t key, Value value) {
    // Two generations: when the current one is full it becomes the previous one, so what
    // was used lately stays and memory stays bounded.
    if (current_.size() >= perGeneration_) {
        // Drops the older generation in one step, so at most twice perGeneration_ entries are
        // held. References into that generation end here.
        previous_ = std::move(current_);
        current_.clear();
    }
    return current_.insert_or_assign(key, std::move(value)).first->second;
}

TrendReader::TrendReader(const QString& path, const TrendSummary* summary)
    : db_(path, sqlite::Connection::Mode::ReadWrite)
    , summary_(summary)
    , generation_(summary ? summary->generation() : 0)
    , nodes_(db_.prepare("SELECT bucket, records, t_first, t_last, t_lo, t_hi, lo, hi FROM "
                         "trend_summary WHERE level = ?1 AND bucket BETWEEN ?2 AND ?3 "
                         "ORDER BY bucket"))
    , records_(db_.prepare("SELECT rowid, TimeAndDate, Temp1, Temp2, Temp3, Temp4, Temp5, Temp6, "
                           "Temp7, Temp8 FROM log WHERE rowid BETWEEN ?1 AND ?2 ORDER BY rowid"))
    , last_(db_.prepare("SELECT max(rowid) FROM log")) {
    db_.setBusyTimeout(LogStore::busyTimeoutMs);
    // A negative size counts in KiB, so the page cache is held to 2 MiB.
    db_.execute("PRAGMA cache_size = -2048");
}

void TrendReader::forget() {
    keptNodes_.clear();
    keptLeaves_.clear();
}

std::size_t TrendReader::keptBytes() const {
    return keptNodes_.size() * (sizeof(TrendNode) + 32) +
           keptLeaves_.size() * (trend::leafSize * sizeof(TrendRecord) + 64);
}

std::int64_t TrendReader::lastRowid() {
    if (summary_) {
        // A new generation means the tables may have been emptied or filled anew, so the kept
        // buckets may no longer match the file.
        if (summary_->generation() != generation_) {
            generation_ = summary_->generation();
            forget();
        }
        return summary_->feed().lastRowid();
    }
    sqlite::ResetOnExit resetAfterwards(last_);
    return last_.step() ? last_.integer(0) : 0;
}

void TrendReader::nodesAt(int level, const std::vector<std::int64_t>& buckets,
                          std::vector<std::optional<TrendNode>>& found) {
    found.assign(buckets.size(), std::nullopt);
    // The open bucket comes from memory and is not kept, since the next record can change it.
    // Without a summary, -1 matches no bucket.
    const std::int64_t open = summary_ ? summary_->feed().openBucket(level) : -1;
    std::vector<std::int64_t> missing;
    for (size_t i = 0; i < buckets.size(); ++i) {
        if (buckets[i] == open) {
            if (const TrendNode* node = summary_->feed().open(level))
                found[i] = *node;
            else
                found[i] = TrendNode();
        } else if (const TrendNode* kept = keptNodes_.find(keyOf(level, buckets[i]))) {
            found[i] = *kept;
        } else {
            missing.push_back(buckets[i]);
        }
    }
    if (missing.empty())
        return;
    for (const auto& [first, last] : runsOf(missing)) {
        sqlite::ResetOnExit resetAfterwards(nodes_);
        nodes_.bind(1, std::int64_t(level));
        nodes_.bind(2, first);
        nodes_.bind(3, last);
        // A bucket without a row stays unset in found, and descend then opens it instead of
        // leaving it out. That is how buckets not written yet are reached when there is no
        // summary.
        while (nodes_.step())
            keptNodes_.keep(keyOf(level, nodes_.integer(0)), trend::nodeAt(nodes_, 1));
    }
    for (size_t i = 0; i < buckets.size(); ++i) {
        if (found[i])
            continue;
        if (const TrendNode* kept = keptNodes_.find(keyOf(level, buckets[i])))
            found[i] = *kept;
    }
}

bool TrendReader::complete(std::int64_t leaf) {
    // Only a leaf the log has gone past is complete; the newest may still grow.
    return summary_ ? leaf < summary_->feed().openBucket(0)
                    : trend::lastRowid(0, leaf) < lastRowid();
}

void TrendReader::readLeaves(const std::vector<std::int64_t>& leaves) {
    std::vector<std::int64_t> missing;
    for (const std::int64_t leaf : leaves) {
        if (!(summary_ && leaf == summary_->feed().openBucket(0)) && complete(leaf) &&
            !keptLeaves_.find(keyOf(0, leaf)))
            missing.push_back(leaf);
    }
    // A run of leaves is one read, cut into leaves as its rows come.
    for (const auto& [first, last] : runsOf(missing)) {
        sqlite::ResetOnExit resetAfterwards(records_);
        records_.bind(1, trend::firstRowid(0, first));
        records_.bind(2, trend::lastRowid(0, last));
        std::vector<TrendRecord> records;
        records.reserve(trend::leafSize);
        std::int64_t leaf = first;
        // Stores the leaf being filled and moves on to the next. The vector is assigned anew
        // because its content after the move is unspecified.
        auto keep = [&](std::int64_t next) {
            keptLeaves_.keep(keyOf(0, leaf), std::move(records));
            records = {};
            records.reserve(trend::leafSize);
            leaf = next;
        };
        while (records_.step()) {
            const TrendRecord record = trend::recordAt(records_);
            const std::int64_t at = trend::bucketOf(0, record.rowid);
            // Leaves without rows are stored empty, so they need no second read. With leaf at 3
            // and a row from leaf 6, leaves 3, 4 and 5 are stored first.
            while (leaf < at)
                keep(leaf + 1);
            records.push_back(record);
        }
        // Stores the leaf of the last row, which no later row has pushed out, and the empty ones
        // after it.
        while (leaf <= last)
            keep(leaf + 1);
    }
}

// The result may point into the summary's feed, the kept leaves or scratch_, so use it before the
// next call or the next record.
const std::vector<TrendRecord>& TrendReader::leaf(std::int64_t bucket) {
    if (summary_ && bucket == summary_->feed().openBucket(0))
        return summary_->feed().leafRecords();
    if (const auto* kept = keptLeaves_.find(keyOf(0, bucket)))
        return *kept;
    scratch_.clear();
    sqlite::ResetOnExit resetAfterwards(records_);
    records_.bind(1, trend::firstRowid(0, bucket));
    records_.bind(2, trend::lastRowid(0, bucket));
    while (records_.step())
        scratch_.push_back(trend::recordAt(records_));
    if (!complete(bucket))
        return scratch_;
    return keptLeaves_.keep(keyOf(0, bucket), std::move(scratch_));
}

// From the one bucket of the top level down: a bucket outside the range is left out, one
// that fits a column is taken whole, any other is opened into its four below; at the
// bottom, the records themselves.
void TrendReader::descend(Visit& visit) {
    const std::int64_t last = lastRowid();
    if (last <= 0)
        return;
    // Starts at the lowest level where one bucket holds every rowid, or at the top level with all
    // its buckets if the log has outgrown that.
    int level = 0;
    while (level < trend::levels - 1 && trend::bucketOf(level, last) > 0)
        ++level;
    std::vector<std::int64_t> frontier;
    for (std::int64_t b = 0; b <= trend::bucketOf(level, last); ++b)
        frontier.push_back(b);

    std::vector<std::optional<TrendNode>> found;
    for (; level >= 0 && !frontier.empty(); --level) {
        nodesAt(level, frontier, found);
        std::vector<std::int64_t> below;
        // Children past the last record are left out: with four to a bucket, bucket 2 opens into 8
        // to 11, but into 8 and 9 if the last record lies in 9.
        const std::int64_t lastBelow = level > 0 ? trend::bucketOf(level - 1, last) : 0;
        for (size_t i = 0; i < frontier.size(); ++i) {
            const std::int64_t bucket = frontier[i];
            const std::optional<TrendNode>& node = found[i];
            // A missing node does not mean there are no records, so such a bucket is opened, down
            // to the log if need be.
            if (node && (node->records == 0 || !overlaps(*node, visit.t0, visit.t1)))
                continue;
            // A leaf may span two columns before its records are read one by one: reading
            // them costs sixteen times its summary, and drawn, it differs by a pixel.
            const double fits = level == 0 ? 2 * visit.column : visit.column;
            // With 1000 s on 100 pixels a column is 10 s: a higher bucket spanning 12 s is opened,
            // a leaf spanning 12 s is taken whole.
            if (node && visit.mode == Mode::Picture && double(node->span()) <= fits) {
                visit.items.push_back({trend::firstRowid(level, bucket), *node});
                continue;
            }
            // Leaves still undecided are gathered first, so that readLeaves can fetch neighbours
            // in one read.
            if (level == 0) {
                below.push_back(bucket);
                continue;
            }
            for (std::int64_t child = bucket * trend::fanOut;
                 child < (bucket + 1) * trend::fanOut && child <= lastBelow; ++child)
                below.push_back(child);
        }
        if (level == 0) {
            if (visit.mode == Mode::Ranges) {
                visit.leaves = std::move(below);
                return;
            }
            readLeaves(below);
            for (const std::int64_t bucket : below) {
                for (const TrendRecord& record : leaf(bucket)) {
                    // The lowest value marks a time that could not be read. A leaf can also reach
                    // beyond the range, so each record is tested by itself.
                    if (record.time == std::numeric_limits<std::int64_t>::min() ||
                        double(record.time) < visit.t0 || double(record.time) > visit.t1)
                        continue;
                    if (visit.mode == Mode::Picture)
                        visit.items.push_back({record.rowid, nodeOf(record)});
                    else
                        visit.records.push_back(record);
                }
            }
        }
        frontier = std::move(below);
    }
}

TrendPicture TrendReader::picture(double t0, double t1, int width) {
    TrendPicture picture;
    picture.t0 = t0;
    picture.t1 = t1;
    picture.width = width;
    // Written as a negation so that NaN is turned away too.
    if (width <= 0 || !(t1 > t0))
        return picture;
    const double column = (t1 - t0) / width;
    // One column more on each side lets the line run on to both edges. What falls there gets an
    // index below 0 or from width on.
    Visit visit{Mode::Picture, t0 - column, t1 + column, column, {}, {}, {}};
    descend(visit);
    // Items were collected level by level, so they are put back in log order before neighbours are
    // joined.
    std::sort(visit.items.begin(), visit.items.end(),
              [](const Item& a, const Item& b) { return a.firstRowid < b.firstRowid; });

    // Where a column is wider than gapSeconds its width is the limit, or a pause too short to show
    // would break the line.
    const double gap = std::max(double(trend::gapSeconds), column);
    std::int64_t lastColumn = 0;
    for (const Item& item : visit.items) {
        const TrendNode& node = item.node;
        // With t0 at 100 and columns of 10 s, a time of 95 gives -1. A plain cast would give 0 and
        // mix it into the first visible column.
        const auto index = std::int64_t(std::floor((double(node.tFirst) - t0) / column));
        std::vector<TrendColumn>& columns = picture.columns;
        const bool breaks = !columns.empty() && (node.tFirst < columns.back().tEnd ||
                                                 double(node.tFirst - columns.back().tEnd) > gap);
        // Just the latest column is compared, so a second run over the same times, after the clock
        // was set back, gets columns of its own.
        if (!columns.empty() && !breaks && index == lastColumn) {
            TrendColumn& into = columns.back();
            into.tEnd = node.tLast;
            into.records += node.records;
            for (size_t k = 0; k < size_t(trend::channels); ++k) {
                // NaN means no reading. Both sides are tested because std::min and std::max give a
                // result that depends on the argument order when one is NaN.
                if (std::isnan(node.lo[k]))
                    continue;
                into.lo[k] = std::isnan(into.lo[k]) ? node.lo[k] : std::min(into.lo[k], node.lo[k]);
                into.hi[k] = std::isnan(into.hi[k]) ? node.hi[k] : std::max(into.hi[k], node.hi[k]);
            }
        } else {
            columns.push_back({node.tFirst, node.tLast, breaks, node.records, node.lo, node.hi});
        }
        lastColumn = index;
    }
    return picture;
}

std::optional<TrendRecord> TrendReader::nearest(double t, double tolerance) {
    // Narrow first: where records are dense, a few seconds hold the nearest one.
    for (double within = std::min(2.0, tolerance);; within = std::min(within * 8, tolerance)) {
        // With a tolerance of 100 the windows reach 2, 16 and 100 s. The first one holding a
        // record decides, since whatever lies outside it is farther from t.
        Visit visit{Mode::Records, t - within, t + within, 0, {}, {}, {}};
        descend(visit);
        const TrendRecord* best = nullptr;
        for (const TrendRecord& record : visit.records) {
            // On a tie the record earlier in the log stays.
            if (!best || std::abs(double(record.time) - t) < std::abs(double(best->time) - t))
                best = &record;
        }
        if (best)
            return *best;
        if (within >= tolerance)
            return std::nullopt;
    }
}

std::optional<std::pair<std::int64_t, std::int64_t>> TrendReader::extent() {
    const std::int64_t last = lastRowid();
    if (last <= 0)
        return std::nullopt;
    int level = 0;
    while (level < trend::levels - 1 && trend::bucketOf(level, last) > 0)
        ++level;
    std::vector<std::int64_t> buckets;
    for (std::int64_t b = 0; b <= trend::bucketOf(level, last); ++b)
        buckets.push_back(b);
    std::vector<std::optional<TrendNode>> found;
    nodesAt(level, buckets, found);
    // The level where descend would start is enough here, because a node's tLo and tHi already
    // cover all below it.
    TrendNode all;
    for (const auto& node : found) {
        if (node)
            all.add(*node);
    }
    if (all.records == 0)
        return std::nullopt;
    return std::make_pair(all.tLo, all.tHi);
}

// Leaves 3, 4 and 9 give two ranges. They are whole leaves, so the caller must still test each
// row's time, and the last range may reach past the newest rowid.
std::vector<std::pair<std::int64_t, std::int64_t>> TrendReader::rowRanges(double t0, double t1) {
    Visit visit{Mode::Ranges, t0, t1, 0, {}, {}, {}};
    descend(visit);
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (const auto& [first, last] : runsOf(visit.leaves))
        ranges.emplace_back(trend::firstRowid(0, first), trend::lastRowid(0, last));
    return ranges;
}
