#include "modbus/ModbusConnection.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <modbus.h>
#include <sys/socket.h>

namespace {

// The MBAP header of Modbus TCP: transaction, protocol (0), length, unit.
constexpr std::size_t headerLength = 7;
constexpr std::size_t largestAdu = 260;
// The length field counts the unit and the PDU: at least a function code, at most 253.
constexpr std::size_t shortestLengthField = 2;
constexpr std::size_t longestLengthField = largestAdu - headerLength + 1;

std::uint16_t word(const std::uint8_t* at) {
    return std::uint16_t((at[0] << 8) | at[1]);
}

// The answer refusing a request: its header and function code, the code with its high bit
// set, and the exception. (libmodbus adds 0x80 to the code within a byte, which turns a
// request with a code from 0x80 on into the answer of another function.)
std::array<std::uint8_t, headerLength + 2> exceptionAnswer(const std::uint8_t* request,
                                                           registers::Exception exception) {
    return {request[0],
            request[1],
            0,
            0,
            0,
            3,
            request[6],
            std::uint8_t(request[headerLength] | 0x80),
            std::uint8_t(exception)};
}

enum class Framing { Incomplete, Complete, Broken };

// Whether the bytes start with a whole request, and how long it is.
Framing frameAt(const std::vector<std::uint8_t>& bytes, std::size_t& length) {
    if (bytes.size() >= 4 && word(&bytes[2]) != 0)
        return Framing::Broken;
    if (bytes.size() < 6)
        return Framing::Incomplete;
    const std::size_t field = word(&bytes[4]);
    if (field < shortestLengthField || field > longestLengthField)
        return Framing::Broken;
    length = 6 + field;
    return bytes.size() >= length ? Framing::Complete : Framing::Incomplete;
}

} // namespace

struct ModbusAnswerer::Library {
    modbus_t* context = nullptr;
    modbus_mapping_t* mapping = nullptr;

    ~Library() {
        modbus_mapping_free(mapping);
        modbus_free(context);
    }
};

ModbusAnswerer::ModbusAnswerer(bool allowWrites, Written written)
    : library_(std::make_unique<Library>())
    , allowWrites_(allowWrites)
    , written_(std::move(written)) {
    library_->context = modbus_new_tcp(nullptr, 0);
    library_->mapping = modbus_mapping_new_start_address(0, 0, 0, registers::discreteInputCount, 0,
                                                         registers::holdingRegisterCount, 0,
                                                         registers::inputRegisterCount);
    if (!library_->context || !library_->mapping)
        throw ModbusFailure(QStringLiteral("Could not start the Modbus server: %1.")
                                .arg(QString::fromLocal8Bit(std::strerror(errno)))
                                .toStdString());
}

ModbusAnswerer::~ModbusAnswerer() = default;

void ModbusAnswerer::publish(const registers::Image& image, std::uint64_t writesApplied) {
    modbus_mapping_t& mapping = *library_->mapping;
    std::copy(image.input.begin(), image.input.end(), mapping.tab_input_registers);
    std::copy(image.discrete.begin(), image.discrete.end(), mapping.tab_input_bits);
    // Holding registers written here stand until the station has taken the writes.
    if (writesApplied >= batchesAccepted_)
        std::copy(image.holding.begin(), image.holding.end(), mapping.tab_registers);
}

bool ModbusAnswerer::answer(int socket, const std::uint8_t* adu, std::size_t length) {
    // libmodbus reads a request by what it claims; a zeroed buffer of the largest size
    // keeps every read inside it.
    std::uint8_t request[largestAdu] = {};
    std::memcpy(request, adu, length);
    const registers::Verdict verdict =
        registers::judge(request + headerLength, length - headerLength, allowWrites_);
    // A client that does not take its answers (its window full) is dropped, never waited on.
    if (verdict.refusal) {
        const auto refusal = exceptionAnswer(request, *verdict.refusal);
        return ::send(socket, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
               ssize_t(refusal.size());
    }
    // The station has the write before the client hears it was taken; an answer lost on
    // the way does not undo it.
    if (!verdict.writes.empty() && written_)
        written_(verdict.writes, ++batchesAccepted_);
    modbus_set_socket(library_->context, socket);
    const int sent = modbus_reply(library_->context, request, int(length), library_->mapping);
    modbus_set_socket(library_->context, -1);
    return sent >= 0;
}

ModbusConnection::ModbusConnection(int socket, Clock::time_point now)
    : socket_(socket)
    , lastRequest_(now)
    , begun_(now) {}

bool ModbusConnection::take(const std::uint8_t* bytes, std::size_t size, Clock::time_point now,
                            ModbusAnswerer& answerer) {
    if (size == 0)
        return true;
    if (pending_.empty())
        begun_ = now;
    pending_.insert(pending_.end(), bytes, bytes + size);
    std::size_t length = 0;
    for (;;) {
        const Framing framing = frameAt(pending_, length);
        if (framing == Framing::Broken)
            return false;
        if (framing == Framing::Incomplete)
            return true;
        if (!answerer.answer(socket_, pending_.data(), length))
            return false;
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(length));
        lastRequest_ = now;
        begun_ = now;
    }
}

ModbusConnection::Clock::time_point
ModbusConnection::deadline(std::chrono::milliseconds idle,
                           std::chrono::milliseconds unfinished) const {
    const Clock::time_point quiet = lastRequest_ + idle;
    return pending_.empty() ? quiet : std::min(quiet, begun_ + unfinished);
}
