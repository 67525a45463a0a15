// Bytes as a Modbus TCP client sends them, cut into reads of any size, through the
// server's own connection code (ModbusConnection, ModbusAnswerer and libmodbus) against
// the station model, on one end of a socket pair; the fuzzer reads the answers from the
// other end. Every answer, the settings handed to the station, the model and the
// connection's deadline are checked after every read against ModbusReference.
//
// The input: a first byte whose bit 0 allows writes, then steps, each a control byte and
// what it needs:
//   0x00-0x7F  a read of the next c + 1 bytes
//   0x80-0x8F  a read of the next ((c & 0x0F) << 8 | byte) + 1 bytes
//   0x90-0x9F  the station takes the oldest (c & 0x0F) batches of writes (0: all of them)
//   0xA0-0xAF  the operator moves an adjuster: register (byte % 24), value (byte % 101)
//   0xB0-0xB7  channel c & 7 reads the double of the next 8 bytes; a byte: bit 0 its lamp
//              red, bit 1 its heater on
//   0xB8-0xBB  the record count from the next 5 bytes, the last serial one less
//   0xBC-0xBF  the port: closed, open, reconnecting, closed
//   0xC0-0xFF  (c & 0x3F) * 250 ms pass
// An input cut short ends its last step where it ends. Afterwards the station takes every
// write still waiting. A read is never longer than the answers to it can be queued on the
// socket pair, so that a full socket never closes the connection (see longestRead).

#include "FuzzApplication.h"
#include "ModbusReference.h"
#include "modbus/ModbusConnection.h"
#include "modbus/RegisterMap.h"
#include "model/StationModel.h"

#include <QCoreApplication>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = ModbusConnection::Clock;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds idle = 60s;
constexpr std::chrono::milliseconds unfinished = 5s;
constexpr std::size_t largestAnswer = 260;
constexpr std::size_t shortestRequest = 8;
constexpr std::size_t readChunk = 4096;

std::size_t longestRead = readChunk;

[[noreturn]] void broken(const char* invariant, const std::vector<std::uint8_t>& request = {},
                         const std::vector<std::uint8_t>& expected = {},
                         const std::vector<std::uint8_t>& got = {}) {
    const auto hex = [](const char* what, const std::vector<std::uint8_t>& bytes) {
        if (bytes.empty())
            return;
        std::fprintf(stderr, "  %s:", what);
        for (const std::uint8_t b : bytes)
            std::fprintf(stderr, " %02x", b);
        std::fprintf(stderr, "\n");
    };
    std::fprintf(stderr, "modbus request invariant broken: %s\n", invariant);
    hex("request", request);
    hex("expected", expected);
    hex("answered", got);
    std::abort();
}

void require(bool holds, const char* invariant) {
    if (!holds)
        broken(invariant);
}

// A socket pair whose server end can queue the answers to a whole read.
struct SocketPair {
    int server = -1;
    int client = -1;
    SocketPair() {
        int ends[2];
        require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0,
                "a socket pair can be made");
        server = ends[0];
        client = ends[1];
        const int size = 4 << 20;
        ::setsockopt(server, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    ~SocketPair() {
        ::close(server);
        ::close(client);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    std::vector<std::uint8_t> receive() const {
        std::vector<std::uint8_t> got;
        std::uint8_t buffer[16384];
        ssize_t n = 0;
        while ((n = ::recv(client, buffer, sizeof buffer, 0)) > 0)
            got.insert(got.end(), buffer, buffer + n);
        require(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK), "the answers can be read");
        return got;
    }
};

// The longest read whose answers always fit the server end's queue: as many requests as a
// read completes, each answered with the largest answer.
std::size_t measureLongestRead() {
    const SocketPair pair;
    const std::vector<std::uint8_t> answer(largestAnswer, 0);
    std::size_t fit = 0;
    while (fit < readChunk && ::send(pair.server, answer.data(), answer.size(), MSG_DONTWAIT) ==
                                  ssize_t(answer.size()))
        ++fit;
    // A read may also complete the request that the reads before it began.
    const std::size_t most = fit * shortestRequest;
    return most > largestAnswer ? std::min(readChunk, most - largestAnswer) : 1;
}

// Reads the input from the front.
struct Cursor {
    const std::uint8_t* at;
    const std::uint8_t* end;
    bool done() const { return at >= end; }
    std::uint8_t byte() { return at < end ? *at++ : 0; }
    std::size_t left() const { return std::size_t(end - at); }
};

// The station model, the server's answerer and the connection, with the reference beside
// them; every step is made on both.
class Session {
public:
    Session(bool allowWrites, const ModbusReference::Station& start)
        : allowWrites_(allowWrites)
        , reference_(allowWrites, start)
        , answerer_(allowWrites, [this](std::vector<registers::SettingWrite> writes,
                                        std::uint64_t batch) { handed(std::move(writes), batch); })
        , connection_(pair_.server, now_) {
        for (int c = 0; c < ModbusReference::channels; ++c) {
            const auto i = std::size_t(c);
            model_.setLow(c, std::int16_t(start.settings[i]));
            model_.setHigh(c, std::int16_t(start.settings[i + 8]));
            model_.setSetPoint(c, std::int16_t(start.settings[i + 16]));
            model_.setLamp(c, Lamp::InBand);
            model_.setHeater(c, Heater::Off);
        }
        publish();
        check();
    }

    bool open() const { return open_; }

    void read(const std::uint8_t* bytes, std::size_t size) {
        const bool began = reference_.pending() == 0;
        const bool kept = connection_.take(bytes, size, now_, answerer_);
        const std::vector<ModbusReference::Request> requests = reference_.take(bytes, size);
        const std::vector<std::uint8_t> got = pair_.receive();
        std::size_t at = 0;
        for (const ModbusReference::Request& request : requests) {
            const std::vector<std::uint8_t> answer = answerAt(got, at, request);
            if (answer != request.answer)
                broken("the answer is the one the request must get", request.adu, request.answer,
                       answer);
        }
        if (at != got.size())
            broken("nothing is answered but whole requests", {}, {},
                   std::vector<std::uint8_t>(got.begin() + std::ptrdiff_t(at), got.end()));
        require(kept != reference_.broken(), "the connection is closed exactly when its framing "
                                             "breaks");
        open_ = kept;
        if (open_)
            require(connection_.pending() == reference_.pending(),
                    "only the start of an unfinished request waits: every whole one is answered");
        if (!requests.empty())
            lastRequest_ = now_;
        // The unfinished request left began in this read, or in one before it.
        if (began || !requests.empty())
            begun_ = now_;
        check();
    }

    void pass(std::chrono::milliseconds time) {
        now_ += time;
        const Clock::time_point deadline = connection_.deadline(idle, unfinished);
        const Clock::time_point expected = reference_.pending() == 0
                                               ? lastRequest_ + idle
                                               : std::min(lastRequest_ + idle, begun_ + unfinished);
        require(deadline == expected, "a connection is given up when idle for a minute, or when "
                                      "a request is left unfinished for five seconds");
        if (now_ >= deadline)
            open_ = false;
    }

    void stationTakes(std::size_t count) {
        for (std::size_t taken = 0; taken < count && !batches_.empty(); ++taken) {
            registers::applyWrites(model_, batches_.front().writes);
            applied_ = batches_.front().batch;
            batches_.erase(batches_.begin());
        }
        reference_.stationTakes(count);
        publish();
        check();
    }
    // The model announces its changes, as the event loop would have it do: its timer stops,
    // so that nothing of one input is left running into the next.
    void flush() { model_.flushChanges(); }
    void takeAll() {
        stationTakes(batches_.size());
        require(reference_.batchesWaiting() == 0, "every write handed over is taken");
    }

    void operatorSets(int address, std::uint16_t value) {
        const auto chan = address % ModbusReference::channels;
        const auto v = std::int16_t(value);
        if (address < 8)
            model_.setLow(chan, v);
        else if (address < 16)
            model_.setHigh(chan, v);
        else
            model_.setSetPoint(chan, v);
        reference_.operatorSets(address, value);
        publish();
        check();
    }

    void channelShows(int chan, double reading, bool red, bool heating) {
        // A text of its own for every reading, so that each is taken as a new value.
        model_.setValue(chan, QString::number(std::bit_cast<std::uint64_t>(reading), 16), reading);
        model_.setLamp(chan, red ? Lamp::OutOfBand : Lamp::InBand);
        model_.setHeater(chan, heating ? Heater::On : Heater::Off);
        ModbusReference::Station& shown = reference_.shown();
        shown.readings[std::size_t(chan)] = reading;
        shown.red[std::size_t(chan)] = red;
        shown.heating[std::size_t(chan)] = heating;
        publish();
        check();
    }

    void records(std::int64_t count) {
        model_.setRecords(count, count - 1);
        reference_.shown().records = count;
        reference_.shown().lastSerial = count - 1;
        publish();
        check();
    }

    void port(int state) {
        static constexpr PortState states[] = {PortState::Closed, PortState::Open,
                                               PortState::Reconnecting, PortState::Closed};
        model_.setPort(states[state]);
        reference_.shown().port = state == 3 ? 0 : state;
        publish();
        check();
    }

private:
    struct Batch {
        std::vector<registers::SettingWrite> writes;
        std::uint64_t batch = 0;
    };

    void handed(std::vector<registers::SettingWrite> writes, std::uint64_t batch) {
        require(allowWrites_, "nothing is written while writes are not allowed");
        require(batch == handedCount_ + 1, "batches are numbered 1, 2, ... in order");
        ++handedCount_;
        for (const registers::SettingWrite& w : writes)
            require(w.value >= 0 && w.value <= 100 && w.channel >= 0 && w.channel < 8,
                    "a setting written is one of the eight channels', from 0 to 100");
        batches_.push_back({std::move(writes), batch});
    }

    // The answer that starts at `at`, checked against its request as any Modbus TCP answer
    // must be; `at` moves past it.
    static std::vector<std::uint8_t> answerAt(const std::vector<std::uint8_t>& got, std::size_t& at,
                                              const ModbusReference::Request& request) {
        const std::vector<std::uint8_t>& q = request.adu;
        if (got.size() - at < 8)
            broken("every whole request is answered at once", q, request.answer,
                   std::vector<std::uint8_t>(got.begin() + std::ptrdiff_t(at), got.end()));
        const std::size_t length = std::size_t((got[at + 4] << 8) | got[at + 5]);
        if (length < 2 || got.size() - at < 6 + length)
            broken("an answer is as long as its length field says", q, request.answer,
                   std::vector<std::uint8_t>(got.begin() + std::ptrdiff_t(at), got.end()));
        std::vector<std::uint8_t> a(got.begin() + std::ptrdiff_t(at),
                                    got.begin() + std::ptrdiff_t(at + 6 + length));
        at += a.size();
        if (a[0] != q[0] || a[1] != q[1] || a[2] != 0 || a[3] != 0 || a[6] != q[6])
            broken("an answer echoes the transaction and the unit, with protocol 0", q,
                   request.answer, a);
        const int function = q[7];
        if (a[7] == (function | 0x80) && length == 3 && a[8] >= 1 && a[8] <= 3)
            return a;
        if (a[7] != function || function >= 0x80)
            broken("an answer carries the request's function, or it with the high bit set and "
                   "an exception",
                   q, request.answer, a);
        if ((function == 2 || function == 3 || function == 4) && a[8] != length - 3)
            broken("a read's byte count is what the length field leaves", q, request.answer, a);
        return a;
    }

    void publish() { answerer_.publish(registers::imageOf(model_.snapshot()), applied_); }

    // The model holds what the reference says: the settings the station took and nothing
    // else changed by a request.
    void check() const {
        const ModbusReference::Station& s = reference_.station();
        for (int c = 0; c < ModbusReference::channels; ++c) {
            const ChannelState& m = model_.channel(c);
            const auto i = std::size_t(c);
            require(m.low == s.settings[i] && m.high == s.settings[i + 8] &&
                        m.setPoint == s.settings[i + 16],
                    "the limits and set points are those the operator and the writes taken set");
            require(std::bit_cast<std::uint64_t>(m.reading) ==
                            std::bit_cast<std::uint64_t>(s.readings[i]) &&
                        (m.lamp == Lamp::OutOfBand) == s.red[i] &&
                        (m.heater == Heater::On) == s.heating[i],
                    "no request changes a reading, a lamp or a heater");
        }
        require(model_.recordCount() == s.records && model_.lastSerial() == s.lastSerial &&
                    model_.portNumber() == 1 &&
                    model_.port() == (s.port == 1   ? PortState::Open
                                      : s.port == 2 ? PortState::Reconnecting
                                                    : PortState::Closed) &&
                    model_.grid().rows() == rows_,
                "no request changes the records, the grid or the port");
        require(batches_.size() == reference_.batchesWaiting() &&
                    handedCount_ == reference_.batchesHanded(),
                "every write the reference accepts is handed over, once");
    }

    bool allowWrites_;
    SocketPair pair_;
    StationModel model_;
    int rows_ = model_.grid().rows();
    ModbusReference reference_;
    Clock::time_point now_ = Clock::time_point() + std::chrono::hours(1);
    Clock::time_point lastRequest_ = now_;
    Clock::time_point begun_ = now_;
    ModbusAnswerer answerer_;
    ModbusConnection connection_;
    std::vector<Batch> batches_;
    std::uint64_t handedCount_ = 0;
    std::uint64_t applied_ = 0;
    bool open_ = true;
};

ModbusReference::Station startingStation() {
    ModbusReference::Station station;
    for (int c = 0; c < ModbusReference::channels; ++c) {
        const auto i = std::size_t(c);
        station.settings[i] = 7;
        station.settings[i + 8] = 40;
        station.settings[i + 16] = 25;
    }
    return station;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    startFuzzApplication<QCoreApplication>((*argv)[0]);
    longestRead = measureLongestRead();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    Cursor in{data, data + size};
    const bool allowWrites = in.byte() & 1;
    Session session(allowWrites, startingStation());
    while (!in.done() && session.open()) {
        const std::uint8_t c = in.byte();
        if (c < 0x90) {
            std::size_t length =
                c < 0x80 ? std::size_t(c) + 1 : ((std::size_t(c & 0x0F) << 8) | in.byte()) + 1;
            length = std::min({length, in.left(), longestRead});
            if (length == 0)
                break;
            session.read(in.at, length);
            in.at += length;
        } else if (c < 0xA0) {
            const std::size_t count = c & 0x0F;
            session.stationTakes(count == 0 ? std::size_t(-1) : count);
        } else if (c < 0xB0) {
            const int address = in.byte() % ModbusReference::holdingCount;
            session.operatorSets(address, std::uint16_t(in.byte() % 101));
        } else if (c < 0xB8) {
            std::uint8_t bits[8];
            for (std::uint8_t& b : bits)
                b = in.byte();
            const std::uint8_t shown = in.byte();
            session.channelShows(c & 7, std::bit_cast<double>(bits), shown & 1, shown & 2);
        } else if (c < 0xBC) {
            std::int64_t count = 0;
            for (int i = 0; i < 5; ++i)
                count = (count << 8) | in.byte();
            session.records(count);
        } else if (c < 0xC0) {
            session.port(c & 3);
        } else {
            session.pass((c & 0x3F) * 250ms);
        }
    }
    session.takeAll();
    session.flush();
    return 0;
}
