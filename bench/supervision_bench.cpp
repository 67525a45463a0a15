// The alarm and heater pass and the reading of a value, on the station model and the
// in-memory port, with no window. The readings stay away from the set points, so every
// pass sends eight heater commands.
//
//   build/bench/supervision_bench
//
// The pass runs once per received character; the line brings one every 1.04 ms.

#include "link/FrameReceiver.h"
#include "model/StationModel.h"
#include "protocol/NumericValue.h"
#include "supervision/ChannelSettings.h"
#include "supervision/ChannelSupervisor.h"
#include "support/FakeSerialPort.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

// The model after start-up, with the port open.
struct BenchChannels {
    StationModel model;
    FakeSerialPort port;

    BenchChannels() {
        ChannelSettings(model).setDefaults();
        port.setInputLen(1);
        port.setPortOpen(true);
    }

    // Readings of 10.5 and 60.25, below and above every band and set point.
    void setReadings() {
        for (int chan = 0; chan < StationModel::channelCount; ++chan) {
            const bool low = chan % 2 == 0;
            model.setValue(chan, low ? QStringLiteral("10.5") : QStringLiteral("60.25"),
                           low ? 10.5 : 60.25);
        }
    }
};

// The characters of a text, each ready to hand to the port, so the loop allocates nothing.
std::vector<QByteArray> characters(const QByteArray& text) {
    std::vector<QByteArray> chars;
    for (const char c : text)
        chars.emplace_back(1, c);
    return chars;
}

void countCommands(benchmark::State& state, FakeSerialPort& port, qint64 commands) {
    commands += port.written().size();
    state.SetItemsProcessed(state.iterations());
    state.counters["commands_per_pass"] = double(commands) / double(state.iterations());
}

// A pass whose readings and settings are those of the pass before, as on most characters
// (those that complete no value): the decisions stand, the commands are sent again.
void BM_SuperviseChannels(benchmark::State& state) {
    BenchChannels b;
    b.setReadings();
    ChannelSupervisor supervisor(b.model, b.port);
    supervisor.supervise();
    QCoreApplication::processEvents();
    b.port.clearWritten();
    qint64 commands = 0;
    int64_t passes = 0;
    for (auto _ : state) {
        supervisor.supervise();
        if (++passes % 4096 == 0) {
            commands += b.port.written().size();
            b.port.clearWritten();
        }
    }
    countCommands(state, b.port, commands);
}
BENCHMARK(BM_SuperviseChannels);

// A pass after a reading changed, as on a character that completes a value: every
// channel is judged again against its band and set point, then the commands are sent.
void BM_SuperviseChannelsJudged(benchmark::State& state) {
    BenchChannels b;
    b.setReadings();
    ChannelSupervisor supervisor(b.model, b.port);
    const std::array<QString, 2> values{QStringLiteral("10.5"), QStringLiteral("10.25")};
    qint64 commands = 0;
    int64_t passes = 0;
    for (auto _ : state) {
        const size_t which = size_t(passes % 2);
        b.model.setValue(0, values[which], which == 0 ? 10.5 : 10.25);
        supervisor.supervise();
        if (++passes % 4096 == 0) {
            state.PauseTiming();
            commands += b.port.written().size();
            b.port.clearWritten();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
    }
    countCommands(state, b.port, commands);
}
BENCHMARK(BM_SuperviseChannelsJudged);

// One received character through the frame receiver and the pass, into the model;
// logging left out, no window to show it.
void BM_CharacterThroughReceiverAndPass(benchmark::State& state) {
    BenchChannels b;
    ChannelSupervisor supervisor(b.model, b.port);
    FrameReceiver receiver(b.model, b.port, {{}, [&supervisor] { supervisor.supervise(); }});
    QObject::connect(&b.port, &SerialPort::OnComm, [&receiver] { receiver.takeCharacter(); });
    const auto frame = characters("N10.5,60.0,10.5,60.0,10.5,60.0,10.5,60.0,");
    size_t sent = 0;
    for (auto _ : state) {
        b.port.receive(frame[sent % frame.size()]);
        if (++sent % 4096 == 0) {
            state.PauseTiming();
            b.port.clearWritten();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CharacterThroughReceiverAndPass);

void BM_NumericValue(benchmark::State& state) {
    static const std::array<QString, 5> texts{QStringLiteral("  23.5"), QStringLiteral("  -3.25"),
                                              QStringLiteral("  1.5E2"), QStringLiteral("  &H1F"),
                                              QStringLiteral("  abc")};
    const QString& text = texts[size_t(state.range(0))];
    for (auto _ : state)
        benchmark::DoNotOptimize(numericValue(text));
    state.SetLabel(text.trimmed().toStdString());
}
BENCHMARK(BM_NumericValue)->DenseRange(0, 4);

} // namespace
