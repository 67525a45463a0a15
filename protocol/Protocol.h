#pragma once

#include <cstddef>

// The board's line protocol, shared by the station and the simulated board.
//
// Board to station: a frame is "N", then eight values, each followed by ",". Value k is
// the reading of channel k - 1 in degrees Celsius, sent as text; there is no length, no
// checksum and no line end. Station to board: one lowercase letter per heater command,
// 'a' + 2c switching the heater of channel c on and 'a' + 2c + 1 switching it off.
namespace protocol {

inline constexpr int channelCount = 8;
inline constexpr char frameStart = 'N';
inline constexpr char separator = ',';
// The longest value the station takes; a longer one abandons its frame.
inline constexpr std::size_t valueLimit = 64;

inline constexpr char firstLetter = 'a';
inline constexpr char lastLetter = char(firstLetter + 2 * channelCount - 1); // 'p'

constexpr char heaterLetter(int channel, bool on) {
    return char(firstLetter + 2 * channel + (on ? 0 : 1));
}
constexpr bool isHeaterLetter(char c) {
    return c >= firstLetter && c <= lastLetter;
}
// For a heater letter: its channel, and whether it switches the heater on.
constexpr int letterChannel(char letter) {
    return (letter - firstLetter) / 2;
}
constexpr bool letterSwitchesOn(char letter) {
    return (letter - firstLetter) % 2 == 0;
}

// 9600 baud, no parity, 8 data bits, 1 stop bit.
inline constexpr const char* lineSettings = "9600,N,8,1";
inline constexpr int baudRate = 9600;

} // namespace protocol
