#pragma once

#include "model/StationModel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// What the station shows over Modbus, and which requests it answers. Addresses count
// from 0; a 32-bit value takes two registers, its high word first.
//
//   input registers    0-15   readings of channels 1-8, IEEE-754 float32
//                      16-17  record count, 18-19 last serial number (unsigned 32-bit)
//                      20     port: 0 closed, 1 open, 2 reconnecting
//   discrete inputs    0-7    lamp red (reading outside the band), channels 1-8
//                      8-15   heater on, channels 1-8
//   holding registers  0-7    low limits, 8-15 high limits, 16-23 set points (0-100)
namespace registers {

constexpr int channels = StationModel::channelCount;
constexpr int readingsAt = 0;
constexpr int recordCountAt = 2 * channels;
constexpr int lastSerialAt = recordCountAt + 2;
constexpr int portAt = lastSerialAt + 2;
constexpr int inputRegisterCount = portAt + 1;

constexpr int lampsAt = 0;
constexpr int heatersAt = channels;
constexpr int discreteInputCount = 2 * channels;

constexpr int lowLimitsAt = 0;
constexpr int highLimitsAt = channels;
constexpr int setPointsAt = 2 * channels;
constexpr int holdingRegisterCount = 3 * channels;

// The range an adjuster takes; a write outside it is refused.
constexpr int lowestSetting = 0;
constexpr int highestSetting = 100;

// Every register and input, as a server hands them out.
struct Image {
    std::array<std::uint16_t, inputRegisterCount> input{};
    std::array<std::uint8_t, discreteInputCount> discrete{};
    std::array<std::uint16_t, holdingRegisterCount> holding{};

    friend bool operator==(const Image&, const Image&) = default;
};

Image imageOf(const StationSnapshot& station);

// One holding register written by a client: which setting of which channel.
struct SettingWrite {
    enum class Setting : std::uint8_t { Low, High, SetPoint };
    Setting setting = Setting::Low;
    int channel = 0;
    std::int16_t value = 0;

    friend bool operator==(const SettingWrite&, const SettingWrite&) = default;
};

// Sets the settings written in the model, in order, as if the operator had moved their
// adjusters.
void applyWrites(StationModel& model, const std::vector<SettingWrite>& writes);

// Modbus exception codes the station answers with.
enum class Exception : std::uint8_t {
    IllegalFunction = 0x01,
    IllegalDataAddress = 0x02,
    IllegalDataValue = 0x03,
};

// What to do with one request: answer it normally (writing the settings listed, if
// any), or refuse it with an exception. A request judged answerable is complete and
// within every table, so the normal answer can be built from it as it stands.
struct Verdict {
    std::optional<Exception> refusal;
    std::vector<SettingWrite> writes;
};

// Judges a request's PDU: the function code and what follows it. The station answers
// functions 2 (discrete inputs), 3 (holding registers), 4 (input registers), and, when
// writes are allowed, 6 and 16 (holding registers); every other function is refused as
// illegal, and so are 6 and 16 while writes are not allowed.
Verdict judge(const std::uint8_t* pdu, std::size_t length, bool allowWrites);

} // namespace registers
