// The record log's start-up (setFlex and fillGrid, then the grid's first paint) on stores
// of 0, 100,000 and 1,000,000 records, with the memory it keeps; and the cost of logging
// one frame with its durable append.
//
//   build/bench/records_bench
//
// The fixture stores are built once, in one transaction each, and kept in the build
// folder (bench/records_fixtures/).

#include "records/FlexGrid.h"
#include "records/LogStore.h"
#include "records/RecordLog.h"
#include "records/Sqlite.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <memory>

namespace {

QString fixtureStore(std::int64_t records) {
    const QString dir = QStringLiteral(RECORDS_FIXTURES);
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/store-%1.mdb").arg(records);
    if (QFile::exists(path))
        return path;

    const QString building = path + QStringLiteral(".building");
    QFile::remove(building);
    {
        auto store = LogStore::open(building);
        sqlite::Connection& db = store->connection();
        sqlite::Transaction transaction(db);
        sqlite::Statement insert = db.prepare(
            "INSERT INTO log (\"Sr No\", TimeAndDate, Temp1, Temp2, Temp3, Temp4, Temp5, Temp6, "
            "Temp7, Temp8) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        for (std::int64_t serial = 1; serial <= records; ++serial) {
            insert.bind(1, QString::number(serial));
            insert.bind(2, QStringLiteral("2026-12-22 10:33:01+01:00"));
            for (int k = 0; k < 8; ++k)
                insert.bind(3 + k, 20.0 + double((serial + k) % 100) / 4);
            insert.run();
        }
        transaction.commit();
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    QFile::remove(building + QStringLiteral("-wal"));
    QFile::remove(building + QStringLiteral("-shm"));
    QFile::rename(building, path);
    return path;
}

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

std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// setFlex and fillGrid, as the window runs them before it is shown.
void BM_StartUp(benchmark::State& state) {
    const std::int64_t records = state.range(0);
    const QString path = fixtureStore(records);
    double keptBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto station = std::make_unique<Station>(path);
        const std::size_t before = heapInUse();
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
        const std::size_t before = heapInUse();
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

// One complete frame logged: the grid row, the durable append and the new row.
void BM_LogFrame(benchmark::State& state) {
    QTemporaryDir dir;
    Station station(dir.filePath(QStringLiteral("brel.mdb")));
    station.log->setFlex();
    station.log->fillGrid();
    for (auto _ : state)
        station.log->logFrame();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
