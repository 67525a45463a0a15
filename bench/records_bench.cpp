// The record log's start-up (setFlex and fillGrid, then the grid's first paint) on stores
// of 0, 100,000 and 1,000,000 records, with the memory it keeps; and the cost of logging
// one frame with its durable append.
//
//   build/bench/records_bench
//
// The fixture stores are built once, in one transaction each, and kept in the build
// folder (bench/fixtures/). The frame log is written in the build folder too, so its
// figure is that of the disk there, not of a temporary folder that may live in memory.

#include "bench/BenchSupport.h"
#include "records/FlexGrid.h"
#include "records/LogStore.h"
#include "records/RecordLog.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

// The record log's controls, as the window makes them.
struct Station {
    QWidget window;
    RecordLog::Controls controls;
    std::unique_ptr<RecordLog> log;

    explicit Station(const QString& path) {
        controls.fg = new FlexGrid(&window);
        controls.fg->setGeometry(0, 32, 313, 441);
        controls.totalrec = new QLabel(&window);
        for (auto& label : controls.Label1)
            label = new QLabel(QStringLiteral("  23.5"), &window);
        log = std::make_unique<RecordLog>(controls, path);
    }
};

// setFlex and fillGrid, as the window runs them before it is shown.
void BM_StartUp(benchmark::State& state) {
    const std::int64_t records = state.range(0);
    const QString path = fixtureStore(records);
    double keptBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto station = std::make_unique<Station>(path);
        const std::int64_t before = heapInUse();
        state.ResumeTiming();

        station->log->setFlex();
        station->log->fillGrid();

        state.PauseTiming();
        keptBytes = double(heapInUse()) - double(before);
        if (station->controls.fg->Rows() != records + 2)
            state.SkipWithError("the grid does not show every record");
        station.reset();
        state.ResumeTiming();
    }
    state.counters["records"] = double(records);
    state.counters["kept_bytes"] = keptBytes;
    state.counters["bytes_per_record"] = records > 0 ? keptBytes / double(records) : 0.0;
}
BENCHMARK(BM_StartUp)->Arg(0)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The grid's first paint after start-up: a page of rows read from the store and drawn
// (none for the empty store), with the memory the whole start-up keeps.
void BM_FirstPaint(benchmark::State& state) {
    const std::int64_t records = state.range(0);
    const QString path = fixtureStore(records);
    double keptBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto station = std::make_unique<Station>(path);
        const std::int64_t before = heapInUse();
        station->log->setFlex();
        station->log->fillGrid();
        state.ResumeTiming();

        benchmark::DoNotOptimize(station->controls.fg->grab());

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
// grid shown and repainted as the event loop would between frames.
//
// The write-ahead log's size is looked at after every frame: log_peak_bytes is the
// largest it reached.
void BM_LogFrame(benchmark::State& state) {
    const QString folder = scratchFolder(QStringLiteral("records_bench"));
    const QString path = folder + QStringLiteral("/brel.mdb");
    Station station(path);
    station.log->setFlex();
    station.log->fillGrid();
    station.window.show();
    QApplication::processEvents();
    const QString log = path + QStringLiteral("-wal");
    qint64 peak = 0;
    for (auto _ : state) {
        station.log->logFrame();
        QApplication::processEvents();
        peak = std::max(peak, QFileInfo(log).size());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(fileSystemOf(folder).toStdString());
    state.counters["log_peak_bytes"] = double(peak);
}
BENCHMARK(BM_LogFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

} // namespace
