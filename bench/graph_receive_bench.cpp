// Received characters through the real window with the graph window closed and open
// (ticked as the operator ticks it, following the newest record).
//
//   build-bench/bench/graph_receive_bench
//
// BM_GraphCharacterInsideFrame: the 40 characters of each frame before its last
// separator, back to back, the window's events run after each (BenchStation's real-time
// pacing): what the graph adds to a character's own path. BM_GraphCharacterAtLinePace:
// every character of whole frames, logging included, with the graph redrawn and painted
// after every 96 characters as the line's pace makes it (ten a second at 960 characters a
// second), so each character carries the share of the redraws it carries on the line.

#include "bench/BenchStation.h"
#include "bench/BenchSupport.h"
#include "graph/GraphWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<QByteArray>& frame = boardFrame();

GraphWindow* graphOf(BenchStation& station, bool open) {
    station.window().Check4->setChecked(open);
    QApplication::processEvents();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* graph = qobject_cast<GraphWindow*>(top); graph && graph->isVisible())
            return graph;
    return nullptr;
}

const char* labelOf(bool open) {
    return open ? "graph window open" : "graph window closed";
}

void BM_GraphCharacterInsideFrame(benchmark::State& state) {
    const bool open = state.range(0) == 1;
    BenchStation s(QStringLiteral("graph_inside_%1").arg(open), BenchStation::Pacing::RealTime);
    if (open != (graphOf(s, open) != nullptr))
        state.SkipWithError("the graph window did not open");
    Clock::time_point start;
    for (auto _ : state) {
        for (size_t i = 0; i < frame.size(); ++i) {
            if (i == 0)
                start = Clock::now();
            s.receive(frame[i]);
            if (i + 2 == frame.size())
                state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        }
        s.port().clearWritten();
    }
    state.counters["per_char"] =
        benchmark::Counter(double(state.iterations()) * double(frame.size() - 1),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(labelOf(open));
}
BENCHMARK(BM_GraphCharacterInsideFrame)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

void BM_GraphCharacterAtLinePace(benchmark::State& state) {
    constexpr int charactersPerRedraw =
        BenchStation::lineCharactersPerSecond * GraphWindow::redrawIntervalMs / 1000;
    const bool open = state.range(0) == 1;
    BenchStation s(QStringLiteral("graph_line_%1").arg(open), BenchStation::Pacing::Line);
    GraphWindow* graph = graphOf(s, open);
    if (open != (graph != nullptr))
        state.SkipWithError("the graph window did not open");
    int sinceRedraw = 0;
    std::int64_t redraws = 0;
    for (auto _ : state) {
        for (const QByteArray& character : frame) {
            s.receive(character);
            if (graph && ++sinceRedraw == charactersPerRedraw) {
                sinceRedraw = 0;
                ++redraws;
                graph->redraw();
                benchmark::DoNotOptimize(graph->image().constBits());
            }
        }
        s.port().clearWritten();
    }
    state.counters["per_char"] =
        benchmark::Counter(double(state.iterations()) * double(frame.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["redraws"] = double(redraws);
    state.SetLabel(labelOf(open));
}
BENCHMARK(BM_GraphCharacterAtLinePace)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

} // namespace
