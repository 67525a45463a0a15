#include "alarms/AlarmJudge.h"

#include <algorithm>

namespace {

std::int16_t valueOf(AlarmLimit limit, const BandJudgement& judged) {
    return limit == AlarmLimit::Low ? judged.low : judged.high;
}

} // namespace

AlarmJudge::AlarmJudge(std::chrono::milliseconds delay)
    : delay_(std::max(delay, std::chrono::milliseconds(0))) {}

void AlarmJudge::setDelay(std::chrono::milliseconds delay) {
    delay_ = std::max(delay, std::chrono::milliseconds(0));
}

void AlarmJudge::restore(int chan, const AlarmState& state) {
    Channel& channel = channels_.at(std::size_t(chan));
    channel.state = state.active ? state : AlarmState{};
    channel.pending.reset();
}

void AlarmJudge::observe(int chan, std::int64_t nowMs, const BandJudgement& judged,
                         Events& events) {
    advanceChannel(chan, nowMs, events);
    Channel& channel = channels_.at(std::size_t(chan));
    if (judged.outside == channel.state.active) {
        // Back where the alarm stands before the delay passed: the change did not count.
        channel.pending.reset();
        return;
    }
    if (!channel.pending) {
        const AlarmLimit limit = !judged.outside               ? channel.state.limit
                                 : judged.reading < judged.low ? AlarmLimit::Low
                                                               : AlarmLimit::High;
        channel.pending = Pending{nowMs, limit, judged};
    }
    channel.pending->last = judged;
    if (delay_.count() == 0)
        count(chan, nowMs, events);
}

void AlarmJudge::advance(std::int64_t nowMs, Events& events) {
    for (int chan = 0; chan < channelCount; ++chan)
        advanceChannel(chan, nowMs, events);
}

void AlarmJudge::advanceChannel(int chan, std::int64_t nowMs, Events& events) {
    const Channel& channel = channels_[std::size_t(chan)];
    if (channel.pending && channel.pending->sinceMs + delay_.count() <= nowMs)
        count(chan, channel.pending->sinceMs + delay_.count(), events);
}

void AlarmJudge::count(int chan, std::int64_t atMs, Events& events) {
    Channel& channel = channels_[std::size_t(chan)];
    const Pending pending = *channel.pending;
    channel.pending.reset();
    AlarmEvent event;
    event.atMs = atMs;
    event.sinceMs = pending.sinceMs;
    event.channel = chan;
    event.kind = channel.state.active ? AlarmKind::Returning : AlarmKind::Leaving;
    event.limit = pending.limit;
    event.limitValue = valueOf(pending.limit, pending.last);
    event.value = pending.last.reading;
    events.push_back(event);
    if (event.kind == AlarmKind::Leaving)
        channel.state = {true, event.limit, event.limitValue, event.sinceMs, event.value};
    else
        channel.state = {};
}

std::optional<std::int64_t> AlarmJudge::nextDeadline() const {
    std::optional<std::int64_t> next;
    for (const Channel& channel : channels_)
        if (channel.pending) {
            const std::int64_t at = channel.pending->sinceMs + delay_.count();
            next = next ? std::min(*next, at) : at;
        }
    return next;
}

bool AlarmJudge::anyActive() const {
    return std::any_of(channels_.cbegin(), channels_.cend(),
                       [](const Channel& channel) { return channel.state.active; });
}
