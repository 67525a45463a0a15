// What the Modbus server costs the receive path: one received character through the
// real window, as in receive_path_bench, with "Log into Labview" off, and with it on and
// eight clients, each on a thread of its own, reading every table (input registers,
// discrete inputs, holding registers) a hundred times a second.
//
//   build/bench/modbus_bench
//
// The difference of per_char between the two rows is what the server adds to a
// character. polls_per_second confirms the clients' load.

#include "app/Form1.h"
#include "bench/BenchStation.h"
#include "modbus/ModbusService.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <modbus.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<QByteArray>& frame = boardFrame();

// Clients polling every table at a steady rate until destroyed.
class Pollers {
public:
    Pollers(std::uint16_t port, int clients, int pollsPerSecond) {
        for (int i = 0; i < clients; ++i)
            threads_.emplace_back([this, port, pollsPerSecond] { poll(port, pollsPerSecond); });
    }
    ~Pollers() {
        stop_.store(true);
        for (std::thread& t : threads_)
            t.join();
    }
    Pollers(const Pollers&) = delete;
    Pollers& operator=(const Pollers&) = delete;

    std::int64_t polls() const { return polls_.load(); }
    std::int64_t failures() const { return failures_.load(); }

private:
    void poll(std::uint16_t port, int pollsPerSecond) {
        modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
        if (modbus_connect(ctx) != 0) {
            failures_.fetch_add(1);
            modbus_free(ctx);
            return;
        }
        const auto period = std::chrono::microseconds(1'000'000 / pollsPerSecond);
        std::uint16_t input[registers::inputRegisterCount];
        std::uint8_t discrete[registers::discreteInputCount];
        std::uint16_t holding[registers::holdingRegisterCount];
        Clock::time_point next = Clock::now();
        while (!stop_.load()) {
            const bool read =
                modbus_read_input_registers(ctx, 0, registers::inputRegisterCount, input) > 0 &&
                modbus_read_input_bits(ctx, 0, registers::discreteInputCount, discrete) > 0 &&
                modbus_read_registers(ctx, 0, registers::holdingRegisterCount, holding) > 0;
            (read ? polls_ : failures_).fetch_add(1);
            next += period;
            std::this_thread::sleep_until(next);
        }
        modbus_close(ctx);
        modbus_free(ctx);
    }

    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> polls_{0};
    std::atomic<std::int64_t> failures_{0};
};

void BM_CharacterWithModbusClients(benchmark::State& state) {
    const int clients = int(state.range(0));
    BenchStation station(QStringLiteral("modbus_%1").arg(clients), BenchStation::Pacing::Line);
    Form1& window = station.window();
    std::unique_ptr<Pollers> pollers;
    if (clients > 0) {
        window.Check2->click();
        QApplication::processEvents();
        pollers = std::make_unique<Pollers>(window.station().modbus().port(), clients, 100);
    }
    const Clock::time_point began = Clock::now();
    const auto timed = double(frame.size() - 1);
    for (auto _ : state) {
        Clock::time_point start;
        for (size_t i = 0; i < frame.size(); ++i) {
            if (i == 0)
                start = Clock::now();
            station.receive(frame[i]);
            if (i + 2 == frame.size()) {
                const std::chrono::duration<double> elapsed = Clock::now() - start;
                state.SetIterationTime(elapsed.count());
            }
        }
    }
    const std::chrono::duration<double> ran = Clock::now() - began;
    const auto frames = double(state.iterations());
    state.counters["per_char"] = benchmark::Counter(
        frames * timed, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (pollers) {
        state.counters["polls_per_second"] = double(pollers->polls()) / ran.count();
        state.counters["failed_polls"] = double(pollers->failures());
    }
}
BENCHMARK(BM_CharacterWithModbusClients)
    ->Arg(0)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3.0)
    ->Repetitions(3);

} // namespace
