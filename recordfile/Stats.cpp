/*
 * Makes one pass over the reader's records, counting them and updating the time bounds, the gaps
 * and each channel's extremes as it goes. Sums are kept beside the result and become means only
 * after the last record.
 */
#include "recordfile/Stats.h"

#include <algorithm>

LogStats LogStats::gather(RecordReader& reader, const TimeRange& range, std::int64_t gapSeconds,
                          Progress* progress) {
    LogStats stats;
    // Sums in long double: ten million readings lose nothing that shows in a mean.
    std::array<long double, RecordCursor::channels> sums{};
    std::optional<StoredTime> previous;

    RecordCursor record = reader.records();
    ProgressTicker ticker(progress, reader.expectedCount());
    while (record.next()) {
        if (!ticker.tick()) {
            // Returns what was gathered so far; the means are still 0 at this point, because they
            // are computed after the loop.
            stats.cancelled = true;
            return stats;
        }
        const std::optional<StoredTime>& time = record.time();
        // A record without a time cannot be placed in a bounded range and is skipped, so
        // withoutTime can grow only when the range has no bounds.
        if (range.bounded() && (!time || !range.contains(time->utc())))
            continue;
        ++stats.records;
        if (time) {
            const std::int64_t utc = time->utc();
            if (!stats.first || utc < stats.first->utc())
                stats.first = time;
            if (!stats.last || utc > stats.last->utc())
                stats.last = time;
            // A record without a time leaves previous as it was, so the gap spans it. With
            // gapSeconds 60, 10:00:00 to 10:01:00 is no gap but 10:01:01 is; a clock that went
            // back gives a negative difference and no gap.
            if (previous && utc - previous->utc() > gapSeconds)
                stats.gaps.push_back({*previous, *time});
            previous = time;
        } else {
            ++stats.withoutTime;
        }
        for (int channel = 0; channel < RecordCursor::channels; ++channel) {
            const FieldView& field = record.temp(channel);
            if (!field.isNumber())
                continue;
            Channel& summary = stats.channels[std::size_t(channel)];
            // The first number sets both extremes, so the zeros they start with never count as
            // readings.
            if (summary.values == 0) {
                summary.minimum = summary.maximum = field.number;
            } else {
                summary.minimum = std::min(summary.minimum, field.number);
                summary.maximum = std::max(summary.maximum, field.number);
            }
            ++summary.values;
            sums[std::size_t(channel)] += field.number;
        }
    }
    for (int channel = 0; channel < RecordCursor::channels; ++channel) {
        Channel& summary = stats.channels[std::size_t(channel)];
        if (summary.values > 0)
            summary.mean = double(sums[std::size_t(channel)] / summary.values);
    }
    return stats;
}
