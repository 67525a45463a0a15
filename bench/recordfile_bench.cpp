// calvenor-log's long runs over the record file: export of 1,000,000 records as CSV and
// as a workbook, and stats and check on 1,000,000 and 10,000,000 records, each in one
// pass, with the memory each run takes on top of what the process held before it; how
// long the station's appends wait while a prune removes records beside it; and how long
// an import of 1,000,000 rows takes, in its one transaction (a station started meanwhile
// waits for it).
//
//   build-bench/bench/recordfile_bench
//   build-bench/bench/recordfile_bench --benchmark_filter=Export --benchmark_repetitions=3
//
// The stores are the fixtures the other benchmarks use (bench/fixtures/, built once);
// the exports are written to bench/scratch/ on the same disk.

#include "bench/BenchSupport.h"
#include "recordfile/Check.h"
#include "recordfile/Export.h"
#include "recordfile/Import.h"
#include "recordfile/Prune.h"
#include "recordfile/Stats.h"
#include "store/LogStore.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <thread>

namespace {

// Samples the heap and the resident memory at every report of a run: the largest growth
// over the start shows whether memory stays flat as the records go by.
class MemorySampler : public Progress {
public:
    void start(std::int64_t) override {
        heapAtStart_ = heapInUse();
        residentAtStart_ = residentBytes();
        heapGrowth_ = residentGrowth_ = 0;
    }
    bool advance(std::int64_t) override {
        heapGrowth_ = std::max(heapGrowth_, heapInUse() - heapAtStart_);
        residentGrowth_ = std::max(residentGrowth_, residentBytes() - residentAtStart_);
        return true;
    }
    void finish() override { advance(0); }

    void report(benchmark::State& state) const {
        state.counters["heap_growth_MiB"] = double(heapGrowth_) / (1 << 20);
        state.counters["rss_growth_MiB"] = double(residentGrowth_) / (1 << 20);
    }

private:
    std::int64_t heapAtStart_ = 0;
    std::int64_t residentAtStart_ = 0;
    std::int64_t heapGrowth_ = 0;
    std::int64_t residentGrowth_ = 0;
};

void perRecord(benchmark::State& state, std::int64_t records) {
    state.counters["records"] = double(records);
    state.counters["records_per_s"] = benchmark::Counter(
        double(records) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ExportCsv(benchmark::State& state) {
    const std::int64_t records = state.range(0);
    const QString store = fixtureStore(records);
    const QString folder = scratchFolder(QStringLiteral("export-csv"));
    const QString file = QDir(folder).filePath(QStringLiteral("records.csv"));
    MemorySampler memory;
    for (auto _ : state) {
        RecordReader reader(store);
        OutputFile output = OutputFile::create(file);
        if (exportCsv(reader, TimeRange{}, output, &memory).written != records)
            state.SkipWithError("not every record was exported");
    }
    memory.report(state);
    perRecord(state, records);
    state.counters["file_MiB"] = double(QFile(file).size()) / (1 << 20);
    state.SetLabel(fileSystemOf(folder).toStdString());
}

void BM_ExportWorkbook(benchmark::State& state) {
    const std::int64_t records = state.range(0);
    const QString store = fixtureStore(records);
    const QString folder = scratchFolder(QStringLiteral("export-xlsx"));
    const QString file = QDir(folder).filePath(QStringLiteral("records.xlsx"));
    MemorySampler memory;
    for (auto _ : state) {
        RecordReader reader(store);
        if (exportWorkbook(reader, TimeRange{}, file, {}, &memory).written != records)
            state.SkipWithError("not every record was exported");
    }
    memory.report(state);
    perRecord(state, records);
    state.counters["file_MiB"] = double(QFile(file).size()) / (1 << 20);
    state.SetLabel(fileSystemOf(folder).toStdString());
}

void BM_Stats(benchmark::State& state) {
    const std::int64_t records = state.range(0);
    const QString store = fixtureStore(records);
    MemorySampler memory;
    for (auto _ : state) {
        RecordReader reader(store);
        const LogStats stats = LogStats::gather(reader, TimeRange{}, 60, &memory);
        if (stats.records != records)
            state.SkipWithError("not every record was read");
    }
    memory.report(state);
    perRecord(state, records);
}

void BM_Check(benchmark::State& state) {
    const std::int64_t records = state.range(0);
    const QString store = fixtureStore(records);
    MemorySampler memory;
    for (auto _ : state) {
        const CheckReport report = CheckReport::run(store, &memory);
        if (report.records != records || !report.findings.isEmpty())
            state.SkipWithError("the check did not hold");
    }
    memory.report(state);
    perRecord(state, records);
}

// A prune of every record of the fixture (all from 2026-12-22) while another thread
// appends as the station does, one durable append per frame at line speed (a frame of 41
// characters every 42.7 ms). The counters are the appends' waits: the longest, the mean,
// and how many appends were made against how many frames the line brought meanwhile.
void BM_PruneBesideTheStation(benchmark::State& state) {
    const std::int64_t records = state.range(0);
    const QString fixture = fixtureStore(records);
    const QString folder = scratchFolder(QStringLiteral("prune"));
    const QString store = QDir(folder).filePath(QStringLiteral("brel.mdb"));
    const std::int64_t before =
        *TimeArgument::parse(QStringLiteral("2027-01-01"), TimeArgument::Edge::Start,
                             LocalTime(QTimeZone::systemTimeZone()));
    constexpr auto frame = std::chrono::microseconds(42708);
    double slowest = 0;
    double mean = 0;
    double appended = 0;
    double frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const QString& suffix :
             {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral(".backup")})
            QFile::remove(store + suffix);
        QFile::copy(fixture, store);
        std::atomic<bool> pruning{true};
        std::atomic<std::int64_t> longestUs{0};
        std::atomic<std::int64_t> totalUs{0};
        std::atomic<int> count{0};
        std::thread station([&] {
            auto log = LogStore::open(store);
            auto set = log->openRecordset();
            auto next = std::chrono::steady_clock::now();
            while (pruning) {
                LogRecord record;
                record.srNo = QString::number(records + 1 + count);
                record.timeAndDate = QDateTime(QDate(2030, 1, 1), QTime(0, 0));
                QElapsedTimer append;
                append.start();
                set->append(record);
                const std::int64_t took = append.nsecsElapsed() / 1000;
                longestUs = std::max<std::int64_t>(longestUs, took);
                totalUs += took;
                ++count;
                next += frame;
                std::this_thread::sleep_until(next);
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int atStart = count;
        QElapsedTimer pruneTime;
        pruneTime.start();
        state.ResumeTiming();

        Prune::run(store, before, store + QStringLiteral(".backup"));

        state.PauseTiming();
        frames = double(pruneTime.nsecsElapsed()) / 1e3 / double(frame.count());
        appended = count - atStart;
        pruning = false;
        station.join();
        slowest = double(longestUs) / 1000;
        mean = double(totalUs) / 1000 / std::max(1, int(count));
        state.ResumeTiming();
    }
    state.counters["slowest_append_ms"] = slowest;
    state.counters["mean_append_ms"] = mean;
    state.counters["appends"] = appended;
    state.counters["frames_meanwhile"] = frames;
    state.SetLabel(fileSystemOf(folder).toStdString());
}

// An import of the fixture's records, exported as CSV once, into a new record file: one
// transaction, the rows checked first.
void BM_Import(benchmark::State& state) {
    const std::int64_t records = state.range(0);
    const QString folder = scratchFolder(QStringLiteral("import"));
    const QString csv = QDir(folder).filePath(QStringLiteral("records.csv"));
    if (!QFile::exists(csv)) {
        RecordReader reader(fixtureStore(records));
        OutputFile output = OutputFile::create(csv);
        exportCsv(reader, TimeRange{}, output);
    }
    const QString store = QDir(folder).filePath(QStringLiteral("brel.mdb"));
    const LocalTime local(QTimeZone::systemTimeZone());
    for (auto _ : state) {
        state.PauseTiming();
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(store + suffix);
        state.ResumeTiming();
        if (Import::run(store, csv, {}, local).imported != records)
            state.SkipWithError("not every row was imported");
    }
    perRecord(state, records);
    state.SetLabel(fileSystemOf(folder).toStdString());
}

} // namespace

BENCHMARK(BM_ExportCsv)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExportWorkbook)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Stats)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Check)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Import)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PruneBesideTheStation)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
