#pragma once

#include "protocol/Protocol.h"
#include "tools/board/Faults.h"

#include <array>
#include <random>
#include <string>

// The board's frame: "N", then eight values each followed by ",". A value is the
// temperature in degrees Celsius with one decimal, e.g. "23.5".
namespace FrameEncoder {

constexpr int valuesPerFrame = protocol::channelCount;
// Longer than the 64 characters a station's value buffer may hold.
constexpr std::size_t longValueLength = protocol::valueLimit + 16;

std::string formatValue(double celsius);

// The bytes of one frame with the given damage. Noise bytes are printable, never "N"
// and never a line end, so a frame stays one line in the board's log; they are drawn
// from random.
std::string encode(const std::array<double, valuesPerFrame>& readings, const FrameFaults& faults,
                   std::mt19937& random);

} // namespace FrameEncoder
