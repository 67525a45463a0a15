/*
 * Turns KIND[:N]@FRAME texts into Fault values and gathers the faults planned for one frame into a
 * single FrameFaults. Parsing splits the text first, then looks the kind up in a table that holds
 * its default and limits, and puts the first mistake it meets into the error string. forFrame
 * relies on those limits when it turns value numbers into bit positions.
 */
#include "tools/board/Faults.h"

#include <array>
#include <charconv>

namespace {

struct KindName {
    std::string_view name;
    FaultKind kind;
    int defaultArgument;
    int minimum;
    int maximum;
};

// A maximum of 0 marks a kind that takes no N. The 8 of the value kinds matches the width of the
// bitsets in FrameFaults, so the two must change together.
constexpr std::array<KindName, 5> kinds{{
    {"lost-n", FaultKind::LostStart, 0, 0, 0},
    {"lost-sep", FaultKind::LostSeparator, 1, 1, 8},
    {"extra-sep", FaultKind::ExtraSeparator, 1, 1, 8},
    {"garbage", FaultKind::Garbage, 16, 1, 4096},
    {"long-value", FaultKind::LongValue, 1, 1, 8},
}};

// Accepts the text only when from_chars consumes all of it, so "3x", "+3" and an empty text fail,
// as does a number too big for int64_t. A minus sign passes, so the caller checks the range.
std::optional<int64_t> wholeNumber(std::string_view text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, value);
    if (text.empty() || failure != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<Fault> Fault::parse(std::string_view text, std::string& error) {
    const std::size_t at = text.rfind('@');
    if (at == std::string_view::npos) {
        error = "a fault is KIND[:N]@FRAME, e.g. lost-n@3: \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    std::string_view name = text.substr(0, at);
    std::optional<int64_t> argument;
    // For "garbage:20@5" this leaves the name "garbage" with N 20; without a colon the kind's
    // default stands in later.
    if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
        argument = wholeNumber(name.substr(colon + 1));
        if (!argument) {
            error = "the N of a fault must be a whole number: \"" + std::string(text) + "\"";
            return std::nullopt;
        }
        name = name.substr(0, colon);
    }
    const std::optional<int64_t> frame = wholeNumber(text.substr(at + 1));
    if (!frame || *frame < 1) {
        error = "the frame of a fault must be a number from 1: \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    for (const KindName& k : kinds) {
        if (k.name != name)
            continue;
        if (argument && k.maximum == 0) {
            error = "the fault " + std::string(k.name) + " takes no :N";
            return std::nullopt;
        }
        const int64_t n = argument.value_or(k.defaultArgument);
        if (n < k.minimum || n > k.maximum) {
            error = "the N of " + std::string(k.name) + " must be from " +
                    std::to_string(k.minimum) + " to " + std::to_string(k.maximum) + ": \"" +
                    std::string(text) + "\"";
            return std::nullopt;
        }
        return Fault{k.kind, *frame, int(n)};
    }
    error = "unknown fault \"" + std::string(name) +
            "\" (lost-n, lost-sep, extra-sep, garbage, long-value)";
    return std::nullopt;
}

bool FrameFaults::any() const {
    return lostStart || lostSeparator.any() || extraSeparator.any() || longValue.any() ||
           garbageBytes > 0;
}

FrameFaults FaultPlan::forFrame(int64_t frame) const {
    FrameFaults faults;
    for (const Fault& fault : faults_) {
        if (fault.frame != frame)
            continue;
        switch (fault.kind) {
        case FaultKind::LostStart:
            faults.lostStart = true;
            break;
        case FaultKind::LostSeparator:
            // Value 1 is bit 0. An argument outside 1 to 8 would make set throw; naming the same
            // value twice changes nothing.
            faults.lostSeparator.set(std::size_t(fault.argument - 1));
            break;
        case FaultKind::ExtraSeparator:
            faults.extraSeparator.set(std::size_t(fault.argument - 1));
            break;
        case FaultKind::Garbage:
            // Garbage adds up: faults of 16 and 20 bytes on one frame give 36.
            faults.garbageBytes += fault.argument;
            break;
        case FaultKind::LongValue:
            faults.longValue.set(std::size_t(fault.argument - 1));
            break;
        }
    }
    return faults;
}
