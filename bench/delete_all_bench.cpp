// Delete all on stores of 100,000, 1,000,000 and 10,000,000 records: how long the window
// is held, and how much the write-ahead log grows.
//
//   build/bench/delete_all_bench
//
// BM_DeleteAll times LogStore::deleteAll alone; BM_DelRec times what the operator waits
// for after answering Yes: deleteAll, that is the delete, the grid emptied and the store
// opened again. Each run works on a fresh copy of the fixture store (bench/fixtures/),
// made in the scratch folder of the build tree and written out to the disk before the
// clock starts; the copy is in the page cache then, as a file the station has been
// logging to is.

#include "bench/BenchSupport.h"
#include "bench/RecordLogStation.h"
#include "model/StationModel.h"
#include "records/RecordLog.h"
#include "store/LogStore.h"
#include "widgets/FlexGrid.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// A copy of the fixture, on the disk and in the page cache.
QString freshCopy(std::int64_t records) {
    const QString fixture = fixtureStore(records);
    const QString path = scratchFolder(QStringLiteral("delete_all_bench")) + "/brel.mdb";
    QFile::copy(fixture, path);
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    ::fsync(descriptor);
    char buffer[1 << 16];
    while (::read(descriptor, buffer, sizeof buffer) > 0) {
    }
    ::close(descriptor);
    return path;
}

qint64 logSize(const QString& path) {
    return QFileInfo(path + QStringLiteral("-wal")).size();
}

void report(benchmark::State& state, std::int64_t records, double growth) {
    state.counters["records"] = double(records);
    state.counters["log_growth_bytes"] = growth;
}

void BM_DeleteAll(benchmark::State& state) {
    const std::int64_t records = state.range(0);
    double growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = freshCopy(records);
        auto store = LogStore::open(path);
        const qint64 before = logSize(path);
        state.ResumeTiming();

        store->deleteAll();

        state.PauseTiming();
        growth = double(logSize(path) - before);
        if (store->count() != 0)
            state.SkipWithError("records are left");
        store.reset();
        state.ResumeTiming();
    }
    report(state, records, growth);
}
BENCHMARK(BM_DeleteAll)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_DelRec(benchmark::State& state) {
    const std::int64_t records = state.range(0);
    double growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = freshCopy(records);
        auto station = std::make_unique<RecordLogStation>(path);
        station->log->open();
        station->log->load();
        station->fg->refresh();
        const qint64 before = logSize(path);
        state.ResumeTiming();

        station->log->deleteAll();
        station->fg->refresh();

        state.PauseTiming();
        growth = double(logSize(path) - before);
        if (station->fg->Rows() != 2 || station->log->store().count() != 0)
            state.SkipWithError("the log is not empty");
        station.reset();
        state.ResumeTiming();
    }
    report(state, records, growth);
}
BENCHMARK(BM_DelRec)->Arg(10000000)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
