#include "modbus/RegisterMap.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace registers {

namespace {

void putWords(std::uint16_t* at, std::uint32_t value) {
    at[0] = std::uint16_t(value >> 16);
    at[1] = std::uint16_t(value & 0xFFFF);
}

// Counts beyond what 32 bits hold show as the largest value, never as a small one.
std::uint32_t clamped(std::int64_t value) {
    return std::uint32_t(
        std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

std::uint16_t portCode(PortState port) {
    switch (port) {
    case PortState::Open:
        return 1;
    case PortState::Reconnecting:
        return 2;
    case PortState::Closed:
        break;
    }
    return 0;
}

std::uint16_t word(const std::uint8_t* at) {
    return std::uint16_t((at[0] << 8) | at[1]);
}

Verdict refused(Exception exception) {
    return {exception, {}};
}

SettingWrite settingAt(int address, std::uint16_t value) {
    const auto setting = SettingWrite::Setting(address / channels);
    return {setting, address % channels, std::int16_t(value)};
}

// Function code, then what each function carries.
constexpr std::uint8_t readDiscreteInputs = 0x02;
constexpr std::uint8_t readHoldingRegisters = 0x03;
constexpr std::uint8_t readInputRegisters = 0x04;
constexpr std::uint8_t writeSingleRegister = 0x06;
constexpr std::uint8_t writeMultipleRegisters = 0x10;
// Function, address and quantity (or value): the fixed-size requests.
constexpr std::size_t fixedRequest = 5;
// Function, address, quantity and byte count, before the values of function 16.
constexpr std::size_t multipleWriteHead = 6;
// What one request may ask for, as the protocol bounds it.
constexpr int mostBitsRead = 2000;
constexpr int mostRegistersRead = 125;
constexpr int mostRegistersWritten = 123;

Verdict judgeRead(const std::uint8_t* pdu, std::size_t length, int most, int tableSize) {
    if (length != fixedRequest)
        return refused(Exception::IllegalDataValue);
    const int address = word(pdu + 1);
    const int quantity = word(pdu + 3);
    if (quantity < 1 || quantity > most)
        return refused(Exception::IllegalDataValue);
    if (address + quantity > tableSize)
        return refused(Exception::IllegalDataAddress);
    return {};
}

bool inRange(std::uint16_t value) {
    return value >= lowestSetting && value <= highestSetting;
}

Verdict judgeSingleWrite(const std::uint8_t* pdu, std::size_t length) {
    if (length != fixedRequest)
        return refused(Exception::IllegalDataValue);
    const int address = word(pdu + 1);
    const std::uint16_t value = word(pdu + 3);
    if (address >= holdingRegisterCount)
        return refused(Exception::IllegalDataAddress);
    if (!inRange(value))
        return refused(Exception::IllegalDataValue);
    return {std::nullopt, {settingAt(address, value)}};
}

Verdict judgeMultipleWrite(const std::uint8_t* pdu, std::size_t length) {
    if (length < multipleWriteHead)
        return refused(Exception::IllegalDataValue);
    const int address = word(pdu + 1);
    const int quantity = word(pdu + 3);
    const std::size_t bytes = pdu[5];
    if (quantity < 1 || quantity > mostRegistersWritten || bytes != std::size_t(2 * quantity) ||
        length != multipleWriteHead + bytes)
        return refused(Exception::IllegalDataValue);
    if (address + quantity > holdingRegisterCount)
        return refused(Exception::IllegalDataAddress);
    Verdict verdict;
    for (int i = 0; i < quantity; ++i) {
        const std::uint16_t value = word(pdu + multipleWriteHead + 2 * std::size_t(i));
        // One value out of range refuses the whole request: nothing of it is written.
        if (!inRange(value))
            return refused(Exception::IllegalDataValue);
        verdict.writes.push_back(settingAt(address + i, value));
    }
    return verdict;
}

} // namespace

Image imageOf(const StationSnapshot& station) {
    Image image;
    for (int chan = 0; chan < channels; ++chan) {
        const ChannelState& c = station.channels[std::size_t(chan)];
        const auto i = std::size_t(chan);
        putWords(&image.input[std::size_t(readingsAt) + 2 * i],
                 std::bit_cast<std::uint32_t>(static_cast<float>(c.reading)));
        image.discrete[std::size_t(lampsAt) + i] = c.lamp == Lamp::OutOfBand;
        image.discrete[std::size_t(heatersAt) + i] = c.heater == Heater::On;
        image.holding[std::size_t(lowLimitsAt) + i] = std::uint16_t(c.low);
        image.holding[std::size_t(highLimitsAt) + i] = std::uint16_t(c.high);
        image.holding[std::size_t(setPointsAt) + i] = std::uint16_t(c.setPoint);
    }
    putWords(&image.input[recordCountAt], clamped(station.recordCount));
    putWords(&image.input[lastSerialAt], clamped(station.lastSerial));
    image.input[portAt] = portCode(station.port);
    return image;
}

void applyWrites(StationModel& model, const std::vector<SettingWrite>& writes) {
    for (const SettingWrite& w : writes) {
        switch (w.setting) {
        case SettingWrite::Setting::Low:
            model.setLow(w.channel, w.value);
            break;
        case SettingWrite::Setting::High:
            model.setHigh(w.channel, w.value);
            break;
        case SettingWrite::Setting::SetPoint:
            model.setSetPoint(w.channel, w.value);
            break;
        }
    }
}

Verdict judge(const std::uint8_t* pdu, std::size_t length, bool allowWrites) {
    if (length == 0)
        return refused(Exception::IllegalFunction);
    switch (pdu[0]) {
    case readDiscreteInputs:
        return judgeRead(pdu, length, mostBitsRead, discreteInputCount);
    case readHoldingRegisters:
        return judgeRead(pdu, length, mostRegistersRead, holdingRegisterCount);
    case readInputRegisters:
        return judgeRead(pdu, length, mostRegistersRead, inputRegisterCount);
    case writeSingleRegister:
        return allowWrites ? judgeSingleWrite(pdu, length) : refused(Exception::IllegalFunction);
    case writeMultipleRegisters:
        return allowWrites ? judgeMultipleWrite(pdu, length) : refused(Exception::IllegalFunction);
    default:
        return refused(Exception::IllegalFunction);
    }
}

} // namespace registers
