#include "modbus/ModbusServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The MBAP header of Modbus TCP: transaction, protocol (0), length, unit.
constexpr std::size_t headerLength = 7;
constexpr std::size_t largestAdu = 260;
// The length field counts the unit and the PDU: at least a function code, at most 253.
constexpr std::size_t shortestLengthField = 2;
constexpr std::size_t longestLengthField = largestAdu - headerLength + 1;
// What one client may have read for it at a time, and how many connections are taken at
// once, so that no client keeps the others waiting.
constexpr std::size_t readChunk = 4096;
constexpr int acceptsAtOnce = 64;
constexpr int listenBacklog = 128;
// After the system refused a connection (descriptors or memory run out), listening
// rests this long instead of waking at once for the same refusal.
constexpr auto restAfterRefusal = std::chrono::seconds(1);

QString reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

std::uint16_t word(const std::uint8_t* at) {
    return std::uint16_t((at[0] << 8) | at[1]);
}

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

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

// Whether the bytes start with a whole request, and how long it is. A header that is not
// Modbus TCP cannot be resynchronised: the connection is then given up.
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

Descriptor listenOn(const QString& address, std::uint16_t port, std::uint16_t& bound) {
    const auto failure = [&](const QString& why) {
        return ModbusFailure(QStringLiteral("Could not start the Modbus server on %1 port %2: %3.")
                                 .arg(address)
                                 .arg(port)
                                 .arg(why)
                                 .toStdString());
    };
    sockaddr_storage where{};
    socklen_t size = 0;
    const QByteArray text = address.toLatin1();
    auto* v4 = reinterpret_cast<sockaddr_in*>(&where);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&where);
    if (::inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        size = sizeof *v4;
    } else if (::inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        size = sizeof *v6;
    } else {
        throw failure(QStringLiteral("it is not an IP address"));
    }
    Descriptor listening(::socket(where.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (listening.get() < 0)
        throw failure(reason(errno));
    const int yes = 1;
    ::setsockopt(listening.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (where.ss_family == AF_INET6)
        ::setsockopt(listening.get(), IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    if (::bind(listening.get(), reinterpret_cast<sockaddr*>(&where), size) != 0 ||
        ::listen(listening.get(), listenBacklog) != 0)
        throw failure(reason(errno));
    ::getsockname(listening.get(), reinterpret_cast<sockaddr*>(&where), &size);
    bound = ntohs(where.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    return listening;
}

} // namespace

class ModbusServer::Loop {
public:
    Loop(ModbusServer& server, Descriptor listening, bool allowWrites, const Limits& limits,
         Events events)
        : server_(server)
        , listening_(std::move(listening))
        , wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
        , allowWrites_(allowWrites)
        , limits_(limits)
        , events_(std::move(events))
        , context_(modbus_new_tcp(nullptr, 0))
        , mapping_(modbus_mapping_new_start_address(0, 0, 0, registers::discreteInputCount, 0,
                                                    registers::holdingRegisterCount, 0,
                                                    registers::inputRegisterCount)) {
        if (wake_.get() < 0 || !context_ || !mapping_) {
            const QString why = reason(errno);
            modbus_mapping_free(mapping_);
            modbus_free(context_);
            throw ModbusFailure(
                QStringLiteral("Could not start the Modbus server: %1.").arg(why).toStdString());
        }
    }
    ~Loop() {
        for (Connection& c : connections_)
            ::close(c.fd);
        modbus_mapping_free(mapping_);
        modbus_free(context_);
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    void run();
    void stop() {
        stopping_.store(true);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
    }

private:
    struct Connection {
        int fd = -1;
        std::vector<std::uint8_t> pending; // received, not yet a whole request
        Clock::time_point lastRequest;     // or when it connected
        Clock::time_point begun;           // when the pending request began
        bool closing = false;
    };

    int waitMilliseconds(Clock::time_point now) const;
    void acceptAll(Clock::time_point now);
    void serve(Connection& c, Clock::time_point now);
    bool answer(Connection& c, const std::uint8_t* adu, std::size_t length);
    void refreshMapping();
    void closeExpired(Clock::time_point now);
    void reportFailure(bool& failing, const QString& message);
    void reportRecovery(bool& failing);

    ModbusServer& server_;
    Descriptor listening_;
    Descriptor wake_;
    bool allowWrites_;
    Limits limits_;
    Events events_;
    modbus_t* context_;
    modbus_mapping_t* mapping_;
    std::atomic<bool> stopping_{false};
    std::vector<Connection> connections_;
    std::uint64_t imageSeen_ = 0;
    std::uint64_t batchesAccepted_ = 0;
    Clock::time_point listenAgainAt_{};
    bool acceptFailing_ = false;
    bool pollFailing_ = false;
};

void ModbusServer::Loop::run() {
    std::vector<pollfd> watched;
    for (;;) {
        const Clock::time_point now = Clock::now();
        const bool listening = now >= listenAgainAt_;
        watched.clear();
        watched.push_back({wake_.get(), POLLIN, 0});
        watched.push_back({listening ? listening_.get() : -1, POLLIN, 0});
        for (const Connection& c : connections_)
            watched.push_back({c.fd, POLLIN, 0});
        const int ready = ::poll(watched.data(), nfds_t(watched.size()), waitMilliseconds(now));
        if (stopping_.load())
            return;
        if (ready < 0) {
            if (errno != EINTR) {
                reportFailure(pollFailing_, QStringLiteral("The Modbus server cannot wait for "
                                                           "its clients: %1.")
                                                .arg(reason(errno)));
                std::this_thread::sleep_for(restAfterRefusal);
            }
            continue;
        }
        reportRecovery(pollFailing_);
        const Clock::time_point woke = Clock::now();
        // The connections polled are the first ones; those accepted now wait for the next round.
        const std::size_t polled = watched.size() - 2;
        for (std::size_t i = 0; i < polled; ++i)
            if (watched[i + 2].revents != 0)
                serve(connections_[i], woke);
        if (watched[1].revents & POLLIN)
            acceptAll(woke);
        closeExpired(woke);
        std::erase_if(connections_, [](const Connection& c) {
            if (c.closing)
                ::close(c.fd);
            return c.closing;
        });
        server_.connections_.store(int(connections_.size()));
    }
}

int ModbusServer::Loop::waitMilliseconds(Clock::time_point now) const {
    Clock::time_point until = Clock::time_point::max();
    if (now < listenAgainAt_)
        until = listenAgainAt_;
    for (const Connection& c : connections_) {
        until = std::min(until, c.lastRequest + limits_.idle);
        if (!c.pending.empty())
            until = std::min(until, c.begun + limits_.unfinished);
    }
    if (until == Clock::time_point::max())
        return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return int(std::clamp<long long>(wait, 0, 60'000));
}

void ModbusServer::Loop::acceptAll(Clock::time_point now) {
    for (int taken = 0; taken < acceptsAtOnce; ++taken) {
        const int fd = ::accept4(listening_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                reportFailure(acceptFailing_,
                              QStringLiteral("The Modbus server cannot take connections: %1.")
                                  .arg(reason(errno)));
                listenAgainAt_ = now + restAfterRefusal;
            }
            // Nothing more waiting, or a connection that went before it was taken.
            return;
        }
        reportRecovery(acceptFailing_);
        if (int(connections_.size()) >= limits_.maxClients) {
            // Closed at once rather than left in the queue: the client learns it now.
            ::close(fd);
            continue;
        }
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        Connection c;
        c.fd = fd;
        c.lastRequest = now;
        connections_.push_back(std::move(c));
    }
}

void ModbusServer::Loop::serve(Connection& c, Clock::time_point now) {
    std::uint8_t buffer[readChunk];
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        c.closing = true;
        return;
    }
    if (n < 0)
        return;
    if (c.pending.empty())
        c.begun = now;
    c.pending.insert(c.pending.end(), buffer, buffer + n);
    std::size_t length = 0;
    for (;;) {
        const Framing framing = frameAt(c.pending, length);
        if (framing == Framing::Broken) {
            c.closing = true;
            return;
        }
        if (framing == Framing::Incomplete)
            return;
        if (!answer(c, c.pending.data(), length)) {
            c.closing = true;
            return;
        }
        c.pending.erase(c.pending.begin(), c.pending.begin() + std::ptrdiff_t(length));
        c.lastRequest = now;
        c.begun = now;
    }
}

bool ModbusServer::Loop::answer(Connection& c, const std::uint8_t* adu, std::size_t length) {
    // libmodbus reads a request by what it claims; a zeroed buffer of the largest size
    // keeps every read inside it.
    std::uint8_t request[largestAdu] = {};
    std::memcpy(request, adu, length);
    const registers::Verdict verdict =
        registers::judge(request + headerLength, length - headerLength, allowWrites_);
    // A client that does not take its answers (its window full) is dropped, never waited on.
    if (verdict.refusal) {
        const auto refusal = exceptionAnswer(request, *verdict.refusal);
        return ::send(c.fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
               ssize_t(refusal.size());
    }
    refreshMapping();
    // The station has the write before the client hears it was taken; an answer lost on
    // the way does not undo it.
    if (!verdict.writes.empty() && events_.written)
        events_.written(verdict.writes, ++batchesAccepted_);
    modbus_set_socket(context_, c.fd);
    const int sent = modbus_reply(context_, request, int(length), mapping_);
    modbus_set_socket(context_, -1);
    return sent >= 0;
}

void ModbusServer::Loop::refreshMapping() {
    const std::uint64_t version = server_.imageVersion_.load();
    if (version == imageSeen_)
        return;
    const std::lock_guard lock(server_.imageLock_);
    const registers::Image& image = server_.image_;
    std::copy(image.input.begin(), image.input.end(), mapping_->tab_input_registers);
    std::copy(image.discrete.begin(), image.discrete.end(), mapping_->tab_input_bits);
    // Holding registers written here stand until the station has taken the writes.
    if (server_.writesApplied_ >= batchesAccepted_)
        std::copy(image.holding.begin(), image.holding.end(), mapping_->tab_registers);
    imageSeen_ = server_.imageVersion_.load();
}

void ModbusServer::Loop::closeExpired(Clock::time_point now) {
    for (Connection& c : connections_) {
        const bool idle = now - c.lastRequest >= limits_.idle;
        const bool unfinished = !c.pending.empty() && now - c.begun >= limits_.unfinished;
        if (idle || unfinished)
            c.closing = true;
    }
}

void ModbusServer::Loop::reportFailure(bool& failing, const QString& message) {
    if (failing)
        return;
    failing = true;
    if (events_.failed)
        events_.failed(message);
}

void ModbusServer::Loop::reportRecovery(bool& failing) {
    if (!failing)
        return;
    failing = false;
    if (events_.recovered)
        events_.recovered();
}

ModbusServer::ModbusServer(const QString& address, std::uint16_t port, bool allowWrites,
                           const registers::Image& initial, const Limits& limits, Events events)
    : image_(initial)
    , imageVersion_(1) {
    Descriptor listening = listenOn(address, port, port_);
    loop_ =
        std::make_unique<Loop>(*this, std::move(listening), allowWrites, limits, std::move(events));
    thread_ = std::thread([this] { loop_->run(); });
}

ModbusServer::~ModbusServer() {
    loop_->stop();
    thread_.join();
}

void ModbusServer::publish(const registers::Image& image, std::uint64_t writesApplied) {
    const std::lock_guard lock(imageLock_);
    image_ = image;
    writesApplied_ = writesApplied;
    imageVersion_.fetch_add(1);
}
