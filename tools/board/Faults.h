#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Damage the board can do to a frame on purpose, so that the station's recovery from a
// bad line can be tested. Written on the command line as KIND[:N]@FRAME, frames
// counted from 1:
//   lost-n@F          frame F goes out without its "N"
//   lost-sep[:V]@F    the separator after value V (1 to 8, default 1) is left out
//   extra-sep[:V]@F   a second separator follows value V (default 1): an empty value
//   garbage[:B]@F     B bytes of noise (default 16) go out before frame F
//   long-value[:V]@F  value V (default 1) is padded with zeros to 80 characters
enum class FaultKind { LostStart, LostSeparator, ExtraSeparator, Garbage, LongValue };

struct Fault {
    FaultKind kind = FaultKind::LostStart;
    int64_t frame = 1;
    int argument = 0; // the value number, or for garbage the byte count

    // Parses one KIND[:N]@FRAME; on a mistake returns nothing and says why in error.
    static std::optional<Fault> parse(std::string_view text, std::string& error);
    bool operator==(const Fault&) const = default;
};

// All the damage planned for one frame. Value numbers are 1 to 8; bit v - 1 stands for
// value v.
struct FrameFaults {
    bool lostStart = false;
    std::bitset<8> lostSeparator;
    std::bitset<8> extraSeparator;
    std::bitset<8> longValue;
    int garbageBytes = 0;

    bool any() const;
    bool operator==(const FrameFaults&) const = default;
};

class FaultPlan {
public:
    void add(const Fault& fault) { faults_.push_back(fault); }
    FrameFaults forFrame(int64_t frame) const;
    bool empty() const { return faults_.empty(); }

private:
    std::vector<Fault> faults_;
};
