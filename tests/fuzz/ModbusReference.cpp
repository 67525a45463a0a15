/*
 * Works out, from plain rules, what a Modbus TCP connection must answer, so that a real server can
 * be compared with it. Received bytes gather in pending_ until a whole request is there; answerTo
 * then builds the reply and lists the writes without changing any state. take applies those writes
 * to served_, the clients' view, and queues them as a batch. The station's own settings change
 * only when stationTakes removes that batch or the operator moves an adjuster, and the two views
 * agree again once no batch waits.
 */
#include "ModbusReference.h"

#include <algorithm>
#include <bit>

namespace {

// Words travel high byte first: 0x01 0x02 reads as 258. The caller makes sure that at + 1 is
// within the bytes.
int wordAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return (bytes[at] << 8) | bytes[at + 1];
}

void putWord(std::vector<std::uint8_t>& bytes, int value) {
    bytes.push_back(std::uint8_t(value >> 8));
    bytes.push_back(std::uint8_t(value));
}

// The MBAP header of an answer with a PDU of the given length.
std::vector<std::uint8_t> headerFor(const std::vector<std::uint8_t>& request, std::size_t pdu) {
    // Transaction and unit are copied from the request. The length field counts the unit as well,
    // hence pdu + 1.
    std::vector<std::uint8_t> header{request[0], request[1], 0, 0};
    putWord(header, int(pdu + 1));
    header.push_back(request[6]);
    return header;
}

std::vector<std::uint8_t> refusal(const std::vector<std::uint8_t>& request, int exception) {
    std::vector<std::uint8_t> answer = headerFor(request, 2);
    // The high bit marks a refusal: function 3 comes back as 0x83.
    answer.push_back(std::uint8_t(request[7] | 0x80));
    answer.push_back(std::uint8_t(exception));
    return answer;
}

// Values outside 32 unsigned bits are clamped, not wrapped. The high word goes first: 70000
// becomes 0x0001, 0x1170.
void putLong(std::vector<std::uint16_t>& words, std::int64_t value) {
    const std::int64_t largest = 0xFFFFFFFFll;
    const auto clamped = std::uint32_t(value < 0 ? 0 : value > largest ? largest : value);
    words.push_back(std::uint16_t(clamped >> 16));
    words.push_back(std::uint16_t(clamped & 0xFFFF));
}

} // namespace

ModbusReference::ModbusReference(bool allowWrites, const Station& station)
    : allowWrites_(allowWrites)
    , station_(station)
    , served_(station.settings) {}

std::vector<ModbusReference::Request> ModbusReference::take(const std::uint8_t* bytes,
                                                            std::size_t size) {
    std::vector<Request> requests;
    if (broken_)
        return requests;
    pending_.insert(pending_.end(), bytes, bytes + size);
    for (;;) {
        // The protocol is judged as soon as its two bytes are in, before the length arrives.
        // Requests completed earlier in the same call are still returned.
        if (pending_.size() >= 4 && wordAt(pending_, 2) != 0) {
            broken_ = true;
            return requests;
        }
        if (pending_.size() < 6)
            return requests;
        const int length = wordAt(pending_, 4);
        // The lower bound guarantees a function code, so answerTo may read byte 7 of any request
        // it gets.
        if (length < 2 || length > 254) {
            broken_ = true;
            return requests;
        }
        // The length leaves out the six bytes before the unit: a length of 6 means 12 bytes in
        // all.
        const std::size_t whole = 6 + std::size_t(length);
        if (pending_.size() < whole)
            return requests;
        Request request;
        request.adu.assign(pending_.begin(), pending_.begin() + std::ptrdiff_t(whole));
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(whole));
        request.answer = answerTo(request.adu, request.writes);
        // served_ changes before the next request is answered, so a read that follows a write in
        // the same bytes already sees the new value.
        if (!request.writes.empty()) {
            for (const Write& w : request.writes)
                served_[std::size_t(w.address)] = w.value;
            batches_.push_back(request.writes);
            ++handed_;
        }
        requests.push_back(std::move(request));
    }
}

std::vector<std::uint8_t> ModbusReference::answerTo(const std::vector<std::uint8_t>& adu,
                                                    std::vector<Write>& writes) const {
    // The PDU is what follows the seven header bytes.
    const std::size_t pdu = adu.size() - 7;
    const int function = adu[7];
    // Shared by the three read functions. Quantity is checked before address, so a request wrong
    // in both is refused with 3, not 2.
    const auto read = [&](int most, int table) -> std::vector<std::uint8_t> {
        if (pdu != 5)
            return refusal(adu, 3);
        const int address = wordAt(adu, 8);
        const int quantity = wordAt(adu, 10);
        if (quantity < 1 || quantity > most)
            return refusal(adu, 3);
        if (address + quantity > table)
            return refusal(adu, 2);
        std::vector<std::uint8_t> data;
        if (function == 2) {
            // Bits are rounded up to whole bytes and unused bits stay 0. Inputs 0 to 7 are lamps,
            // 8 to 15 heaters: address 6 with quantity 4 puts lamps 6 and 7 and heaters 0 and 1 in
            // bits 0 to 3.
            data.assign(std::size_t((quantity + 7) / 8), 0);
            for (int i = 0; i < quantity; ++i) {
                const int input = address + i;
                const bool on = input < channels ? station_.red[std::size_t(input)]
                                                 : station_.heating[std::size_t(input - channels)];
                if (on)
                    data[std::size_t(i / 8)] |= std::uint8_t(1 << (i % 8));
            }
        } else {
            const std::vector<std::uint16_t> words =
                function == 3 ? std::vector<std::uint16_t>(served_.begin(), served_.end())
                              : inputRegisters();
            for (int i = 0; i < quantity; ++i)
                putWord(data, words[std::size_t(address + i)]);
        }
        std::vector<std::uint8_t> answer = headerFor(adu, 2 + data.size());
        answer.push_back(std::uint8_t(function));
        answer.push_back(std::uint8_t(data.size()));
        answer.insert(answer.end(), data.begin(), data.end());
        return answer;
    };

    switch (function) {
    case 2:
        return read(2000, discreteCount);
    case 3:
        return read(125, holdingCount);
    case 4:
        return read(125, inputCount);
    case 6: {
        if (!allowWrites_)
            return refusal(adu, 1);
        if (pdu != 5)
            return refusal(adu, 3);
        const int address = wordAt(adu, 8);
        const int value = wordAt(adu, 10);
        // The address is checked before the value, so a request wrong in both gets 2.
        if (address >= holdingCount)
            return refusal(adu, 2);
        if (value > 100)
            return refusal(adu, 3);
        writes.push_back({address, std::uint16_t(value)});
        // An accepted single write is answered with the request itself.
        return adu;
    }
    case 16: {
        if (!allowWrites_)
            return refusal(adu, 1);
        // Function, address, quantity and byte count take six bytes; with fewer, reading byte 12
        // would run past the request.
        if (pdu < 6)
            return refusal(adu, 3);
        const int address = wordAt(adu, 8);
        const int quantity = wordAt(adu, 10);
        const std::size_t count = adu[12];
        if (quantity < 1 || quantity > 123 || count != 2 * std::size_t(quantity) ||
            pdu != 6 + count)
            return refusal(adu, 3);
        if (address + quantity > holdingCount)
            return refusal(adu, 2);
        // Values are gathered here first, so one above 100 refuses the whole request and nothing
        // is written.
        std::vector<Write> asked;
        for (int i = 0; i < quantity; ++i) {
            const int value = wordAt(adu, 13 + 2 * std::size_t(i));
            if (value > 100)
                return refusal(adu, 3);
            asked.push_back({address + i, std::uint16_t(value)});
        }
        writes = asked;
        // The answer is the header, function, address and quantity of the request, without its
        // values, so the length becomes 6: the unit and five PDU bytes.
        std::vector<std::uint8_t> answer(adu.begin(), adu.begin() + 12);
        answer[4] = 0;
        answer[5] = 6;
        return answer;
    }
    default:
        return refusal(adu, 1);
    }
}

std::vector<std::uint16_t> ModbusReference::inputRegisters() const {
    std::vector<std::uint16_t> words;
    for (const double reading : station_.readings) {
        // A reading is sent as a 32-bit float, high word first: 23.5 becomes 0x41BC, 0x0000.
        const auto bits = std::bit_cast<std::uint32_t>(float(reading));
        words.push_back(std::uint16_t(bits >> 16));
        words.push_back(std::uint16_t(bits & 0xFFFF));
    }
    putLong(words, station_.records);
    putLong(words, station_.lastSerial);
    words.push_back(std::uint16_t(station_.port));
    return words;
}

void ModbusReference::stationTakes(std::size_t count) {
    for (; count > 0 && !batches_.empty(); --count) {
        for (const Write& w : batches_.front())
            station_.settings[std::size_t(w.address)] = w.value;
        batches_.pop_front();
    }
    // While a batch still waits, clients keep reading their own writes; copying earlier would show
    // them the old settings again.
    if (batches_.empty())
        served_ = station_.settings;
}

void ModbusReference::operatorSets(int address, std::uint16_t value) {
    // A batch already waiting for this register overrides the operator's value when it is taken.
    station_.settings[std::size_t(address)] = value;
    if (batches_.empty())
        served_ = station_.settings;
}
