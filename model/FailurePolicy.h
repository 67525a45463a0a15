#pragma once

#include "model/Reports.h"

#include <QHash>

// The rules of the failure reports, apart from how they are shown: a report is shown
// every time; a streak is shown at its first failure and then only counted until its
// source recovers; recovery is told only when a failure of the streak was shown. Each
// source is counted apart.
class FailurePolicy {
public:
    using Source = Reports::Source;

    // Each returns whether the report is to be shown now.
    bool report(Source source);
    bool reportStreak(Source source);
    bool recovered(Source source);

    int streakLength(Source source) const { return streaks_.value(source).length; }
    bool failing(Source source) const { return streakLength(source) > 0; }

private:
    struct Streak {
        int length = 0;
        bool shown = false;
    };
    QHash<Source, Streak> streaks_;
};
