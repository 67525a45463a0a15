// The cost of one received character through the real window, the alarm and heater pass
// included, on the in-memory port. Readings stay away from the set points, so every
// character makes the pass send eight heater commands, and every command is written
// (the in-memory port never fills, so the bound on waiting commands never spares one).
// The characters come in the bursts the port reads a streaming line in, and after each
// burst the window's pending events run, as the event loop runs them between two reads
// (BenchStation.h). The controls are refreshed and repainted as often as the
// line's pace calls for (BenchStation.h), so what the character leaves to show and
// repaint is counted too; BM_CharacterInsideFrame/real_time lets the window's own timer
// refresh instead, which leaves the character's own path.
//
//   build/bench/receive_path_bench
//
// The frames are those of the simulated board: "N" and eight values of four characters
// each ended by ",", 41 characters. The line brings a character every 1.04 ms (9600 baud,
// 8 data bits, 1 stop bit), a frame every 42.7 ms. The time of an iteration is that of the
// timed characters of one frame; per_char is the mean time of one of them.

#include "bench/BenchStation.h"
#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<QByteArray>& frame = boardFrame();

// Whole frames go through the window; characters first to last - 1 of each frame are timed.
void timeFrameCharacters(benchmark::State& state, const char* name, size_t first, size_t last,
                         BenchStation::Pacing pacing = BenchStation::Pacing::Line) {
    BenchStation s(QString::fromLatin1(name), pacing);
    FakeSerialPort& port = s.port();
    const auto timed = double(last - first);
    double commands = 0;
    Clock::time_point start;
    for (auto _ : state) {
        port.clearWritten();
        qsizetype writtenBefore = 0;
        for (size_t i = 0; i < frame.size(); ++i) {
            if (i == first) {
                writtenBefore = port.written().size();
                start = Clock::now();
            }
            s.receive(frame[i]);
            if (i + 1 == last) {
                const std::chrono::duration<double> elapsed = Clock::now() - start;
                state.SetIterationTime(elapsed.count());
                commands += double(port.written().size() - writtenBefore);
            }
        }
    }
    const auto frames = double(state.iterations());
    state.counters["frames"] = frames;
    state.counters["per_char"] = benchmark::Counter(
        frames * timed, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["commands_per_char"] = commands / (frames * timed);
    state.counters["line_refreshes_per_char"] =
        double(s.lineRefreshes()) / (frames * double(frame.size()));
    state.SetLabel(fileSystemOf(s.folder()).toStdString());
}

// The 40 characters of a frame before its last separator: receiver and pass, with the
// refreshes at the line's pace (line_paced) or left to the window's timer (real_time).
void BM_CharacterInsideFrame(benchmark::State& state, BenchStation::Pacing pacing) {
    timeFrameCharacters(state, "inside_frame", 0, frame.size() - 1, pacing);
}
BENCHMARK_CAPTURE(BM_CharacterInsideFrame, line_paced, BenchStation::Pacing::Line)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CharacterInsideFrame, real_time, BenchStation::Pacing::RealTime)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The separator that completes a frame: receiver, frame logging with its durable append,
// and pass.
void BM_CharacterEndingFrame(benchmark::State& state) {
    timeFrameCharacters(state, "ending_frame", frame.size() - 1, frame.size());
}
BENCHMARK(BM_CharacterEndingFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Every character of whole frames: the mean per character, logging included.
void BM_CharacterOfLoggedFrames(benchmark::State& state) {
    timeFrameCharacters(state, "logged_frames", 0, frame.size());
}
BENCHMARK(BM_CharacterOfLoggedFrames)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace
