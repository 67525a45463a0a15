#include "model/FailurePolicy.h"

bool FailurePolicy::report(Source source) {
    Streak& streak = streaks_[source];
    ++streak.length;
    streak.shown = true;
    return true;
}

bool FailurePolicy::reportStreak(Source source) {
    Streak& streak = streaks_[source];
    const bool first = streak.length++ == 0;
    streak.shown = streak.shown || first;
    return first;
}

bool FailurePolicy::recovered(Source source) {
    const auto found = streaks_.constFind(source);
    const bool tell = found != streaks_.constEnd() && found->length > 0 && found->shown;
    streaks_.remove(source);
    return tell;
}
