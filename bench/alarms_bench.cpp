// What the alarms cost the receive path, on the station without a window and the in-memory
// port, logging to a record file in memory (/dev/shm, where the machine has it; else in
// this build folder), so that the disk's waits do not drown the figures.
//
//   build/bench/alarms_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// Frames alternate between "N10.5,60.0,..." and "N60.0,10.5,...", so every value that
// completes moves its channel's lamp across the band: the worst case for the alarms, whose
// only work inside the receive path is to keep each lamp change for their judging. Each
// frame is one burst (the port reads a streaming line a frame at a time); after it the
// events of the round run, the alarms' judging and storing among them, untimed.
//
// BM_PassPerCharacter is the part the alarms add inside the receive path alone: the model
// keeping each lamp change, on the model and the pass only (no port, no file), which the
// load of the machine moves least. BM_CharacterInsideFrame times the 40 characters of a frame
// before its last separator (receiver and pass, no logging), without section [alarms] (alarms:0)
// and with it (alarms:1, no delay: each change is an event stored). BM_AlarmRound times the alarms'
// own judging after a frame whose readings keep every lamp as it was (no event), per
// character of the frame.

#include "alarms/Alarms.h"
#include "bench/BenchSupport.h"
#include "model/HeaterOutput.h"
#include "station/Station.h"
#include "supervision/ChannelSupervisor.h"
#include "support/FakeSerialPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

const QByteArray frames[2] = {"N10.5,60.0,10.5,60.0,10.5,60.0,10.5,60.0,",
                              "N60.0,10.5,60.0,10.5,60.0,10.5,60.0,10.5,"};

struct Bench {
    FakeSerialPort port;
    std::unique_ptr<Station> station;

    Bench(const char* name, bool alarms, const QByteArray& section = "[alarms]\n") {
        const QString folder =
            QDir(QStringLiteral("/dev/shm")).exists()
                ? QStringLiteral("/dev/shm/calvenor-") + QString::fromLatin1(name)
                : scratchFolder(QString::fromLatin1(name));
        QDir().mkpath(folder);
        QFile::remove(folder + QStringLiteral("/brel.mdb"));
        QFile settings(folder + QStringLiteral("/calvenor.ini"));
        settings.open(QIODevice::WriteOnly | QIODevice::Truncate);
        settings.write(alarms ? section : QByteArray());
        settings.close();
        station = std::make_unique<Station>(port, folder + QStringLiteral("/brel.mdb"));
        station->setFlex();
        station->fillGrid();
        station->setChannelDefaults();
        station->start();
    }
    ~Bench() { station->closeForExit(); }
};

void BM_CharacterInsideFrame(benchmark::State& state) {
    const bool alarms = state.range(0) != 0;
    const bool crossing = state.range(0) != 2;
    Bench b(alarms ? "alarms_on" : "alarms_off", alarms,
            state.range(0) == 3 ? "[alarms]\ndelay = 3600\n" : "[alarms]\n");
    const qsizetype timed = frames[0].size() - 1;
    std::int64_t n = 0;
    for (auto _ : state) {
        const QByteArray& frame = frames[crossing ? n++ % 2 : 0];
        const Clock::time_point start = Clock::now();
        for (qsizetype i = 0; i < timed; ++i)
            b.port.receive(QByteArray(1, frame[i]));
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count());
        b.port.receive(QByteArray(1, frame[timed]));
        b.port.clearWritten();
        QCoreApplication::processEvents();
    }
    state.counters["per_char"] =
        benchmark::Counter(double(state.iterations()) * double(timed),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["events"] = double(alarms ? b.station->alarms().list().rowCount() : 0);
}
BENCHMARK(BM_CharacterInsideFrame)
    ->ArgName("alarms")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3000);

void BM_AlarmRound(benchmark::State& state) {
    Bench b("alarms_round", true);
    const QByteArray& frame = frames[0];
    for (auto _ : state) {
        b.port.receive(frame);
        b.port.clearWritten();
        const Clock::time_point start = Clock::now();
        b.station->model().flushChanges(); // the round's announcement: the alarms judge
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count());
        QCoreApplication::processEvents();
    }
    state.counters["per_char"] =
        benchmark::Counter(double(state.iterations()) * double(frame.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["events"] = double(b.station->alarms().list().rowCount());
}
BENCHMARK(BM_AlarmRound)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

// What the alarms add inside the receive path, alone: the model keeping each lamp change
// for them. The values of the alternating frames complete one after another, each taking
// the five characters its text has, and every character runs the pass; at the end of a
// frame the round takes the changes kept (and the frame's record the lamp and heater
// history, as it does in the station). Without the alarms (crossings:0) the model keeps
// nothing.
class CountingOutput final : public HeaterOutput {
public:
    void queueLetters(const char*, qsizetype count) override { letters += count; }
    int roomLeft() const override { return 512; }
    std::int64_t letters = 0;
};

void BM_PassPerCharacter(benchmark::State& state) {
    StationModel model;
    CountingOutput output;
    ChannelSupervisor supervisor(model, output);
    model.keepBandCrossings(state.range(0) != 0);
    for (int chan = 0; chan < StationModel::channelCount; ++chan) {
        model.setLow(chan, 7);
        model.setHigh(chan, 40);
        model.setSetPoint(chan, 25);
    }
    const QString texts[2] = {QStringLiteral("10.5"), QStringLiteral("60.0")};
    std::int64_t n = 0;
    std::size_t kept = 0;
    for (auto _ : state) {
        const int phase = int(n++ % 2);
        supervisor.supervise(); // the frame's "N"
        for (int chan = 0; chan < StationModel::channelCount; ++chan) {
            const int which = (chan + phase) % 2;
            for (int c = 0; c < 4; ++c)
                supervisor.supervise();
            model.setValue(chan, texts[which], which == 0 ? 10.5 : 60.0);
            supervisor.supervise();
        }
        kept += model.takeBandCrossings().size();
        model.takeTransitions(); // as the record of the frame takes them
    }
    state.counters["per_char"] = benchmark::Counter(
        double(state.iterations()) * 41, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["crossings_per_frame"] = double(kept) / double(state.iterations());
}
BENCHMARK(BM_PassPerCharacter)->ArgName("crossings")->Arg(0)->Arg(1)->MinTime(0.5);

} // namespace
