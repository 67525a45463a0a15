// The cost of one received character through the real window, the alarm and heater pass
// included, on the in-memory port. Readings stay away from the set points, so every
// character makes the pass send eight heater commands.
//
//   build/bench/receive_path_bench
//
// The line brings a character every 1.04 ms (9600 baud, 8 data bits, 1 stop bit).

#include "app/Form1.h"
#include "link/FakeSerialPort.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

// The characters of a text, each ready to hand to the port, so the loop allocates nothing.
std::vector<QByteArray> characters(const QByteArray& text) {
    std::vector<QByteArray> chars;
    for (const char c : text)
        chars.emplace_back(1, c);
    return chars;
}

struct BenchStation {
    QTemporaryDir dir;
    FakeSerialPort port;
    Form1 window{port, dir.filePath(QStringLiteral("brel.mdb"))};

    BenchStation() {
        window.Form_Load();
        window.show();
        window.Start->click();
    }
};

// Characters of a frame that is still being assembled: no frame completes, so what is
// measured is the receiver and the pass.
void BM_CharacterInsideFrame(benchmark::State& state) {
    BenchStation s;
    s.port.receive("N10.5,60,10.5,60,10.5,60,10.5,");
    s.port.clearWritten();
    const auto value = characters("12.5");
    size_t sent = 0;
    size_t commands = 0;
    for (auto _ : state) {
        s.port.receive(value[sent % value.size()]);
        if (++sent % 4096 == 0) {
            commands += size_t(s.port.written().size());
            s.port.clearWritten();
        }
    }
    commands += size_t(s.port.written().size());
    state.SetItemsProcessed(state.iterations());
    state.counters["commands_per_char"] = double(commands) / double(sent);
}
BENCHMARK(BM_CharacterInsideFrame);

// Whole frames, logging each to the durable store: per character, logging amortised.
void BM_CharacterOfLoggedFrames(benchmark::State& state) {
    BenchStation s;
    const auto frame = characters("N10.5,60.0,10.5,60.0,10.5,60.0,10.5,60.0,");
    size_t sent = 0;
    for (auto _ : state) {
        s.port.receive(frame[sent % frame.size()]);
        if (++sent % 4096 == 0)
            s.port.clearWritten();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frames"] = double(sent / frame.size());
}
BENCHMARK(BM_CharacterOfLoggedFrames)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
