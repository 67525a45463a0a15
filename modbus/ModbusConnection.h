#pragma once

#include "modbus/RegisterMap.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

// The server could not start: the message names the address, the port and the reason.
class ModbusFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The answers to whole requests, for every connection of a server: each request judged
// (registers::judge), refused with an exception here or answered by libmodbus from the
// register image. Accepted writes are handed to `written`, in order, each batch with its
// number (1, 2, ...); until an image that includes a batch is published, the holding
// registers answered are those the clients wrote.
class ModbusAnswerer {
public:
    using Written =
        std::function<void(std::vector<registers::SettingWrite> writes, std::uint64_t batch)>;

    // Throws ModbusFailure when libmodbus cannot be set up (memory runs out).
    ModbusAnswerer(bool allowWrites, Written written);
    ~ModbusAnswerer();
    ModbusAnswerer(const ModbusAnswerer&) = delete;
    ModbusAnswerer& operator=(const ModbusAnswerer&) = delete;

    // The image the next answers come from, with the last batch the station has taken.
    void publish(const registers::Image& image, std::uint64_t writesApplied);
    // Answers one whole request, its MBAP header included, on the socket. Returns false when
    // the answer could not be sent whole: the client does not take its answers.
    bool answer(int socket, const std::uint8_t* adu, std::size_t length);

private:
    struct Library;
    std::unique_ptr<Library> library_;
    bool allowWrites_;
    Written written_;
    std::uint64_t batchesAccepted_ = 0;
};

// One client's connection, apart from waiting on its socket: the bytes received and not
// yet a whole request, framed into requests and answered in order. A header that is not
// Modbus TCP cannot be resynchronised, so it ends the connection.
class ModbusConnection {
public:
    using Clock = std::chrono::steady_clock;

    ModbusConnection(int socket, Clock::time_point now);

    int socket() const { return socket_; }
    // Takes what the client sent and answers every request it completes. Returns false when
    // the connection is to be closed: its framing is broken, or an answer could not be sent.
    bool take(const std::uint8_t* bytes, std::size_t size, Clock::time_point now,
              ModbusAnswerer& answerer);
    // Bytes received that are not yet a whole request.
    std::size_t pending() const { return pending_.size(); }
    // When the connection is given up if nothing more comes: idle this long after its last
    // request (or since it connected), or a request begun and not finished within this.
    Clock::time_point deadline(std::chrono::milliseconds idle,
                               std::chrono::milliseconds unfinished) const;

private:
    int socket_;
    std::vector<std::uint8_t> pending_;
    Clock::time_point lastRequest_; // or when it connected
    Clock::time_point begun_;       // when the pending request began
};
