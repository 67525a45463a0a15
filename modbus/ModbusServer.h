#pragma once

#include "modbus/ModbusConnection.h"
#include "modbus/RegisterMap.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A Modbus TCP server on a thread of its own, answering from a register image that the
// station publishes. Requests are framed for every client apart, without ever waiting on
// one: a client that sends half a request, never speaks, or does not read its
// answers costs the others nothing and is dropped after a while. Each connection is a
// ModbusConnection, answered by one ModbusAnswerer; libmodbus builds the answers.
//
// Accepted writes are handed to `written` on the server's thread, in order, each batch
// with its number (1, 2, ...). Until the station publishes an image that includes a
// batch (publish()'s writesApplied), the server keeps answering the holding registers
// it wrote itself, so a client reads back what it wrote at once.
class ModbusServer {
public:
    struct Limits {
        int maxClients = 8;
        // A connection with no complete request for this long is closed.
        std::chrono::milliseconds idle{std::chrono::seconds(60)};
        // A request begun and not finished within this is given up, with its connection.
        std::chrono::milliseconds unfinished{std::chrono::seconds(5)};
    };
    struct Events {
        ModbusAnswerer::Written written;
        // A failure while serving (the server goes on), and its end.
        std::function<void(const QString& message)> failed;
        std::function<void()> recovered;
    };

    // Binds and starts serving at once; throws ModbusFailure when it cannot.
    ModbusServer(const QString& address, std::uint16_t port, bool allowWrites,
                 const registers::Image& initial, const Limits& limits, Events events);
    // Stops serving and closes every connection.
    ~ModbusServer();
    ModbusServer(const ModbusServer&) = delete;
    ModbusServer& operator=(const ModbusServer&) = delete;

    // The port bound: the one asked for, or the one given for port 0.
    std::uint16_t port() const { return port_; }
    // Clients connected now.
    int connections() const { return connections_.load(); }

    // Any thread. The image the next requests are answered from.
    void publish(const registers::Image& image, std::uint64_t writesApplied);

private:
    class Loop;

    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::mutex imageLock_;
    registers::Image image_;
    std::uint64_t writesApplied_ = 0;
    std::atomic<std::uint64_t> imageVersion_{0};
    std::unique_ptr<Loop> loop_;
    std::thread thread_;
};
