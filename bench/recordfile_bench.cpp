// calvenor-log's long runs over the record file: export of 1,000,000 records as CSV and
// as a workbook, and stats and check on 1,000,000 and 10,000,000 records, each in one
// pass, with the memory each run takes on top of what the process held before it.
//
//   build-bench/bench/recordfile_bench
//   build-bench/bench/recordfile_bench --benchmark_filter=Export --benchmark_repetitions=3
//
// The stores are the fixtures the other benchmarks use (bench/fixtures/, built once);
// the exports are written to bench/scratch/ on the same disk.

#include "bench/BenchSupport.h"
#include "recordfile/Check.h"
#include "recordfile/Export.h"
#include "recordfile/Stats.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <benchmark/benchmark.h>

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

} // namespace

BENCHMARK(BM_ExportCsv)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExportWorkbook)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Stats)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Check)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(1);
