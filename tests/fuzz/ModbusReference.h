#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// The station's Modbus TCP side, stated plainly and apart from modbus/: how the bytes of
// a connection frame into requests, the whole answer each request must get, the settings
// it writes, and what the station and the holding registers hold afterwards.
//
// Framing: a request is an MBAP header (transaction, protocol 0, length, unit) and a PDU;
// the length counts the unit and the PDU, 2 to 254. A protocol other than 0, or a length
// outside that range, breaks the framing for good.
//
// Answers: functions 2, 3 and 4 read the discrete inputs (16), the holding registers (24)
// and the input registers (21); 6 and 16 write holding registers, while writes are allowed,
// with values 0 to 100. A request of the wrong size, a quantity outside what one request
// may ask, or a value out of range is refused with exception 3; an address past the table
// with 2; any other function, and a write while writes are not allowed, with 1. A refusal
// echoes the transaction and the unit and sets the function code's high bit.
//
// Holding registers: what a client reads back is what the clients wrote, until the station
// has taken every write handed to it; from then on it is the station's settings.
class ModbusReference {
public:
    static constexpr int channels = 8;
    static constexpr int holdingCount = 3 * channels; // low limits, high limits, set points
    static constexpr int inputCount = 2 * channels + 5;
    static constexpr int discreteCount = 2 * channels;

    // What the station shows, as the station model holds it.
    struct Station {
        std::array<double, channels> readings{};
        std::array<bool, channels> red{};     // the lamp shows the reading outside the band
        std::array<bool, channels> heating{}; // the heater is on
        std::int64_t records = 0;
        std::int64_t lastSerial = 0;
        int port = 0; // 0 closed, 1 open, 2 reconnecting
        std::array<std::uint16_t, holdingCount> settings{};
    };
    // One holding register written by a request.
    struct Write {
        int address = 0;
        std::uint16_t value = 0;
        friend bool operator==(const Write&, const Write&) = default;
    };
    // A whole request, and what it must be answered.
    struct Request {
        std::vector<std::uint8_t> adu;
        std::vector<std::uint8_t> answer;
        std::vector<Write> writes; // one batch, when the request wrote
    };

    ModbusReference(bool allowWrites, const Station& station);

    // Takes bytes of the connection: the requests they complete, in order, each answered
    // as it stands when its turn comes. After broken framing nothing more is taken.
    std::vector<Request> take(const std::uint8_t* bytes, std::size_t size);
    bool broken() const { return broken_; }
    // Received and not yet a whole request.
    std::size_t pending() const { return pending_.size(); }

    // The station takes the oldest batches handed over (all of them when count is larger).
    void stationTakes(std::size_t count);
    // The operator moves the adjuster of a holding register.
    void operatorSets(int address, std::uint16_t value);
    // Readings, lamps, heaters, records and the port change.
    Station& shown() { return station_; }

    const Station& station() const { return station_; }
    std::size_t batchesWaiting() const { return batches_.size(); }
    std::uint64_t batchesHanded() const { return handed_; }

private:
    std::vector<std::uint8_t> answerTo(const std::vector<std::uint8_t>& adu,
                                       std::vector<Write>& writes) const;
    std::vector<std::uint16_t> inputRegisters() const;

    bool allowWrites_;
    Station station_;
    // What a client reads from the holding registers now.
    std::array<std::uint16_t, holdingCount> served_{};
    std::deque<std::vector<Write>> batches_; // handed over, not yet taken
    std::uint64_t handed_ = 0;
    std::vector<std::uint8_t> pending_;
    bool broken_ = false;
};
