#pragma once

#include "recordfile/Progress.h"
#include "recordfile/RecordReader.h"
#include "recordfile/TimeRange.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// A summary of the records of a time range, gathered in one pass: how many, the first
// and last time, each channel's minimum, maximum and mean, and the gaps between
// consecutive records longer than a given time.
struct LogStats {
    struct Channel {
        std::int64_t values = 0; // records with a number in this channel
        double minimum = 0;
        double maximum = 0;
        double mean = 0;
    };
    struct Gap {
        StoredTime from; // the record before the gap
        StoredTime to;   // the record after it
        std::int64_t seconds() const { return to.utc() - from.utc(); }
    };

    std::int64_t records = 0;
    std::int64_t withoutTime = 0;    // records whose TimeAndDate is not a date and time
    std::optional<StoredTime> first; // the earliest time
    std::optional<StoredTime> last;  // the latest
    std::array<Channel, RecordCursor::channels> channels{};
    std::vector<Gap> gaps;
    bool cancelled = false;

    // Throws StoreFailure. Gaps are measured between records next to each other in the
    // order they were stored, among those of the range that have a time.
    static LogStats gather(RecordReader& reader, const TimeRange& range, std::int64_t gapSeconds,
                           Progress* progress = nullptr);
};
