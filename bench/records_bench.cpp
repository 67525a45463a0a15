// The record log's start-up (open and load, then the grid's first paint) on stores of 0,
// 100,000 and 1,000,000 records, with the memory it keeps; and the cost of logging one
// frame with its durable append.
//
//   build/bench/records_bench
//
// The fixture stores are built once, in one transaction each, and kept in the build
// folder (bench/fixtures/). The frame log is written in the build folder too, so its
// figure is that of the disk there, not of a temporary folder that may live in memory.

#include "bench/BenchSupport.h"
#include "bench/RecordLogStation.h"
#include "model/StationModel.h"
#include "records/RecordLog.h"
#include "store/LogStore.h"
#include "widgets/FlexGrid.h"

#include <QApplication>
#include <QFileInfo>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

// open and load, as the window runs them before it is shown.
void BM_StartUp(benchmark::State& state) {
    const std::int64_t records = state.range(0);
    const QString path = fixtureStore(records);
    double keptBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto station = std::make_unique<RecordLogStation>(path);
        const std::int64_t before = heapInUse();
        state.ResumeTiming();

        station->log->open();
        station->log->load();

        state.PauseTiming();
        keptBytes = double(heapInUse()) - double(before);
        if (station->model.grid().rows() != records + 2)
            state.SkipWithError("the grid does not show every record");
        station.reset();
        state.ResumeTiming();
    }
    state.counters["records"] = double(records);
    state.counters["kept_bytes"] = keptBytes;
    state.counters["bytes_per_record"] = records > 0 ? keptBytes / double(records) : 0.0;
}
BENCHMARK(BM_StartUp)->Arg(0)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The grid's first paint after start-up: the grid takes in what the log wrote, a page of
// rows is read from the store and drawn (none for the empty store), with the memory the
// whole start-up keeps.
void BM_FirstPaint(benchmark::State& state) {
    const std::int64_t records = state.range(0);
    const QString path = fixtureStore(records);
    double keptBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto station = std::make_unique<RecordLogStation>(path);
        const std::int64_t before = heapInUse();
        station->log->open();
        station->log->load();
        state.ResumeTiming();

        station->fg->refresh();
        benchmark::DoNotOptimize(station->fg->grab());

        state.PauseTiming();
        keptBytes = double(heapInUse()) - double(before);
        station.reset();
        state.ResumeTiming();
    }
    state.counters["kept_bytes"] = keptBytes;
    state.counters["bytes_per_record"] = records > 0 ? keptBytes / double(records) : 0.0;
}
BENCHMARK(BM_FirstPaint)->Arg(0)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// One complete frame logged: the grid row, the durable append and the new row, with the
// grid shown, taking in the new row and repainted as the event loop would between frames.
// (The window refreshes its controls at most 10 times a second, less often than frames
// come; each frame here pays a refresh of its own.)
//
// The write-ahead log's size is looked at after every frame: log_peak_bytes is the
// largest it reached.
void BM_LogFrame(benchmark::State& state) {
    const QString folder = scratchFolder(QStringLiteral("records_bench"));
    const QString path = folder + QStringLiteral("/brel.mdb");
    RecordLogStation station(path);
    station.log->open();
    station.log->load();
    station.fg->refresh();
    station.window.show();
    QApplication::processEvents();
    const QString log = path + QStringLiteral("-wal");
    qint64 peak = 0;
    for (auto _ : state) {
        station.log->logFrame();
        station.fg->refresh();
        QApplication::processEvents();
        peak = std::max(peak, QFileInfo(log).size());
    }
    if (station.model.recordCount() != state.iterations())
        state.SkipWithError("a frame was not logged");
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(fileSystemOf(folder).toStdString());
    state.counters["log_peak_bytes"] = double(peak);
}
BENCHMARK(BM_LogFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

} // namespace
