#pragma once

#include "recordfile/LocalTime.h"

#include <QString>
#include <cstdint>
#include <optional>

// The records between two moments, as the commands' --from, --to and --before name them.
struct TimeRange {
    std::optional<std::int64_t> from; // first instant in the range (UTC seconds)
    std::optional<std::int64_t> to;   // first instant after it

    bool bounded() const { return from.has_value() || to.has_value(); }
    bool contains(std::int64_t utc) const { return (!from || utc >= *from) && (!to || utc < *to); }
};

// A moment given on the command line: an ISO 8601 date (2026-12-22) or date and time
// (2026-12-22T10:30, 2026-12-22 10:30:15, with T or a blank), in the local time of the
// zone unless it ends in an offset (Z, +01:00, +0100, +01). It names a whole day, minute
// or second: Start is its first instant, End the first instant after it, so that
// --from and --to both include what they name.
class TimeArgument {
public:
    enum class Edge { Start, End };

    // Nothing when the text is not such a date or date and time.
    static std::optional<std::int64_t> parse(const QString& text, Edge edge,
                                             const LocalTime& local);
    // What the forms are, for the usage message.
    static QString forms();
};
