#pragma once

#include "protocol/Protocol.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The station's heater commands: one lowercase letter per command, a to p. Channel c
// has its heater switched on by the letter of code 97 + 2c and off by 98 + 2c.
struct HeaterCommand {
    int channel = 0;
    bool on = false;

    static std::optional<HeaterCommand> decode(char letter);
    char letter() const { return protocol::heaterLetter(channel, on); }
    bool operator==(const HeaterCommand&) const = default;
};

// How many of each letter the board received, and how many bytes that were no command.
class CommandTally {
public:
    static constexpr int letterCount = 2 * protocol::channelCount;

    void count(char byte);
    void count(std::string_view bytes);
    int64_t received(char letter) const;
    int64_t others() const { return others_; }
    // One line: "a=3 b=0 ... p=1 other=0".
    std::string summary() const;

private:
    std::array<int64_t, letterCount> letters_{};
    int64_t others_ = 0;
};
