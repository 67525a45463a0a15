#include "modbus/ModbusServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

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
        , limits_(limits)
        , events_(std::move(events))
        , answerer_(allowWrites, events_.written) {
        if (wake_.get() < 0)
            throw ModbusFailure(QStringLiteral("Could not start the Modbus server: %1.")
                                    .arg(reason(errno))
                                    .toStdString());
    }
    ~Loop() {
        for (const Connection& c : connections_)
            ::close(c.link.socket());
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
        ModbusConnection link;
        bool closing = false;
    };

    int waitMilliseconds(Clock::time_point now) const;
    void acceptAll(Clock::time_point now);
    void serve(Connection& c, Clock::time_point now);
    void refreshImage();
    void closeExpired(Clock::time_point now);
    void reportFailure(bool& failing, const QString& message);
    void reportRecovery(bool& failing);

    ModbusServer& server_;
    Descriptor listening_;
    Descriptor wake_;
    Limits limits_;
    Events events_;
    ModbusAnswerer answerer_;
    std::atomic<bool> stopping_{false};
    std::vector<Connection> connections_;
    std::uint64_t imageSeen_ = 0;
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
            watched.push_back({c.link.socket(), POLLIN, 0});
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
                ::close(c.link.socket());
            return c.closing;
        });
        server_.connections_.store(int(connections_.size()));
    }
}

int ModbusServer::Loop::waitMilliseconds(Clock::time_point now) const {
    Clock::time_point until = Clock::time_point::max();
    if (now < listenAgainAt_)
        until = listenAgainAt_;
    for (const Connection& c : connections_)
        until = std::min(until, c.link.deadline(limits_.idle, limits_.unfinished));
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
        connections_.push_back({ModbusConnection(fd, now)});
    }
}

void ModbusServer::Loop::serve(Connection& c, Clock::time_point now) {
    std::uint8_t buffer[readChunk];
    const ssize_t n = ::recv(c.link.socket(), buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        c.closing = true;
        return;
    }
    if (n < 0)
        return;
    refreshImage();
    if (!c.link.take(buffer, std::size_t(n), now, answerer_))
        c.closing = true;
}

void ModbusServer::Loop::refreshImage() {
    const std::uint64_t version = server_.imageVersion_.load();
    if (version == imageSeen_)
        return;
    const std::lock_guard lock(server_.imageLock_);
    answerer_.publish(server_.image_, server_.writesApplied_);
    imageSeen_ = server_.imageVersion_.load();
}

void ModbusServer::Loop::closeExpired(Clock::time_point now) {
    for (Connection& c : connections_)
        if (now >= c.link.deadline(limits_.idle, limits_.unfinished))
            c.closing = true;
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
