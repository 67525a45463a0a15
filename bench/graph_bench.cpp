// The graph window on logs of up to 10,000,000 records: opening to a painted "All" view,
// zoom and pan steps, its memory, the cost it adds to logging, and the same pictures
// drawn by Qt Charts' own line series for comparison.

#include "bench/BenchSupport.h"
#include "graph/CurveLayer.h"
#include "graph/GraphWindow.h"
#include "graph/TimeTicks.h"
#include "model/StationModel.h"
#include "store/LogStore.h"
#include "trend/TransitionLog.h"
#include "trend/TrendReader.h"
#include "trend/TrendSummary.h"

#include <QApplication>
#include <QChart>
#include <QElapsedTimer>
#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <random>

namespace {

class NoReports : public Reports {
public:
    void report(Source, const QString& message) override { failed(message); }
    void reportStreak(Source, const QString& message) override { failed(message); }
    void recovered(Source, const QString&) override {}
    void notice(Source, const QString&) override {}
    bool failing(Source) const override { return false; }

private:
    static void failed(const QString& message) {
        qFatal("the graph reported a failure: %s", qPrintable(message));
    }
};

// A store of the fixture with its summary, as the station keeps them while it runs.
struct Station {
    explicit Station(std::int64_t records)
        : store(LogStore::open(graphFixtureStore(records)))
        , summary(*store) {
        if (!summary.ready())
            qFatal("the fixture's summary is not complete");
    }
    std::shared_ptr<LogStore> store;
    TrendSummary summary;
    StationModel model;
    NoReports reports;
};

std::unique_ptr<GraphWindow> openAll(Station& station) {
    auto window = std::make_unique<GraphWindow>(station.summary, station.model, station.reports);
    window->resize(900, 520);
    window->show();
    QCoreApplication::processEvents();
    window->showAll();
    return window;
}

// A step drawn and the chart with its strip painted, as the screen repaints them (the
// buttons above and the labels below do not change).
double paintMs(GraphWindow& window, const std::function<void()>& step) {
    QElapsedTimer timer;
    timer.start();
    step();
    const QImage painted = window.image();
    benchmark::DoNotOptimize(painted.constBits());
    return double(timer.nsecsElapsed()) / 1e6;
}

void reportSteps(benchmark::State& state, std::vector<double> steps) {
    std::sort(steps.begin(), steps.end());
    double sum = 0;
    for (const double ms : steps)
        sum += ms;
    state.counters["steps"] = double(steps.size());
    state.counters["mean_ms"] = sum / double(steps.size());
    state.counters["p95_ms"] = steps[size_t(double(steps.size() - 1) * 0.95)];
    state.counters["max_ms"] = steps.back();
}

// From constructing the window (its reader opens its own connection) to the "All" view
// painted into an image, on a fresh window each time.
void BM_OpenToAllPainted(benchmark::State& state) {
    Station station(state.range(0));
    for (auto _ : state) {
        auto window =
            std::make_unique<GraphWindow>(station.summary, station.model, station.reports);
        window->resize(900, 520);
        window->show();
        QCoreApplication::processEvents();
        window->showAll();
        const QImage painted = window->grab().toImage();
        benchmark::DoNotOptimize(painted.constBits());
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenToAllPainted)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// Wheel steps (one notch, 0.8 of the span) from "All" down to ten seconds and back out,
// around moments chosen at random, each step drawn and painted. Each view is new.
void BM_ZoomSteps(benchmark::State& state) {
    Station station(state.range(0));
    std::mt19937 random(7);
    std::vector<double> steps;
    for (auto _ : state) {
        auto window = openAll(station);
        const double t0 = window->viewport().t0();
        const double t1 = window->viewport().t1();
        const double anchor = t0 + (t1 - t0) * std::uniform_real_distribution(0.05, 0.95)(random);
        while (window->viewport().span() > TrendViewport::shortestSpan * 1.01)
            steps.push_back(paintMs(*window, [&] { window->zoom(1, anchor); }));
        while (window->viewport().span() < t1 - t0)
            steps.push_back(paintMs(*window, [&] { window->zoom(-1, anchor); }));
    }
    reportSteps(state, steps);
}
BENCHMARK(BM_ZoomSteps)->Arg(10'000'000)->Iterations(3)->Unit(benchmark::kMillisecond);

// Drag steps of 40 pixels at a range of spans, each step drawn and painted.
void BM_PanSteps(benchmark::State& state) {
    Station station(10'000'000);
    const double span = double(state.range(0));
    std::vector<double> steps;
    for (auto _ : state) {
        auto window = openAll(station);
        const double t0 = window->viewport().t0();
        const double t1 = window->viewport().t1();
        if (span > 0) {
            window->zoom(span / window->viewport().span(), t0 + (t1 - t0) * 0.6);
        }
        for (int i = 0; i < 40; ++i)
            steps.push_back(paintMs(*window, [&] { window->pan(i < 20 ? 40 : -40); }));
    }
    reportSteps(state, steps);
}
BENCHMARK(BM_PanSteps)
    ->Arg(0) // All
    ->Arg(7 * 86400)
    ->Arg(86400)
    ->Arg(3600)
    ->Arg(600)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// What the graph holds: heap and SQLite memory after opening "All" and walking the zoom
// down and up, against before the window was opened.
void BM_GraphMemory(benchmark::State& state) {
    Station station(state.range(0));
    for (auto _ : state) {
        const std::int64_t heapBefore = heapInUse();
        const std::int64_t residentBefore = residentBytes();
        auto window = openAll(station);
        const double t0 = window->viewport().t0();
        const double t1 = window->viewport().t1();
        for (int walk = 0; walk < 5; ++walk) {
            const double anchor = t0 + (t1 - t0) * (0.1 + 0.2 * walk);
            while (window->viewport().span() > 60)
                paintMs(*window, [&] { window->zoom(1, anchor); });
            for (int i = 0; i < 20; ++i)
                paintMs(*window, [&] { window->pan(40); });
            while (window->viewport().span() < t1 - t0)
                paintMs(*window, [&] { window->zoom(-1, anchor); });
        }
        state.counters["heap_MiB"] = double(heapInUse() - heapBefore) / (1 << 20);
        state.counters["resident_MiB"] = double(residentBytes() - residentBefore) / (1 << 20);
    }
}
BENCHMARK(BM_GraphMemory)->Arg(10'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

// One picture of "All" drawn two ways: by the curve layer, and by eight Qt Charts line
// series given two points per column (the least that shows each column's range).
void BM_RedrawCurveLayer(benchmark::State& state) {
    Station station(10'000'000);
    auto window = openAll(station);
    const TrendPicture picture = window->curves()->picture();
    for (auto _ : state) {
        window->curves()->setPicture(picture, 0, 120);
        const QImage painted = window->image();
        benchmark::DoNotOptimize(painted.constBits());
    }
    state.counters["columns"] = double(picture.columns.size());
}
BENCHMARK(BM_RedrawCurveLayer)->Unit(benchmark::kMillisecond);

void BM_RedrawQtChartsSeries(benchmark::State& state) {
    Station station(10'000'000);
    auto window = openAll(station);
    const TrendPicture picture = window->curves()->picture();
    window->curves()->setVisible(false);
    QChart* chart = window->chart();
    std::vector<QLineSeries*> series;
    for (int k = 0; k < 8; ++k) {
        auto* line = new QLineSeries;
        chart->addSeries(line);
        for (QAbstractAxis* axis : chart->axes())
            line->attachAxis(axis);
        series.push_back(line);
    }
    std::vector<QList<QPointF>> points(8);
    for (const TrendColumn& column : picture.columns) {
        for (size_t k = 0; k < 8; ++k) {
            points[k].append(QPointF(double(column.tStart) * 1000, column.lo[k]));
            points[k].append(QPointF(double(column.tEnd) * 1000, column.hi[k]));
        }
    }
    for (auto _ : state) {
        for (size_t k = 0; k < 8; ++k)
            series[k]->replace(points[k]);
        const QImage painted = window->image();
        benchmark::DoNotOptimize(painted.constBits());
        state.PauseTiming();
        for (QLineSeries* line : series)
            line->clear();
        state.ResumeTiming();
    }
    state.counters["points"] = double(points[0].size() * 8);
}
BENCHMARK(BM_RedrawQtChartsSeries)->Unit(benchmark::kMillisecond);

// A live redraw: the last ten minutes as a record arrives, the cost paid at most ten
// times a second while records come.
void BM_LiveRedraw(benchmark::State& state) {
    Station station(10'000'000);
    auto window = openAll(station);
    window->showLast(600);
    for (auto _ : state) {
        window->redraw();
        const QImage painted = window->image();
        benchmark::DoNotOptimize(painted.constBits());
    }
}
BENCHMARK(BM_LiveRedraw)->Unit(benchmark::kMillisecond);

// The time axis's ticks worked out for a redraw: the last ten minutes, a day, a year, in
// the system's time zone.
void BM_TimeTicks(benchmark::State& state) {
    const double span = double(state.range(0));
    const double t1 = double(QDateTime::currentSecsSinceEpoch());
    const QDate today = QDate::currentDate();
    const auto width = [](const QString& label) { return 6.0 * double(label.size()); };
    std::size_t ticks = 0;
    for (auto _ : state)
        ticks = timeTicks(t1 - span, t1, {800, 40, 8}, today, QTimeZone::systemTimeZone(), width)
                    .ticks.size();
    state.counters["ticks"] = double(ticks);
}
BENCHMARK(BM_TimeTicks)->Arg(600)->Arg(86400)->Arg(365 * 86400)->Unit(benchmark::kMicrosecond);

// What a logged record costs the receive path with the window open: the model's
// announcement and the window's answer to it (a redraw timer started, or found running),
// the events run as the event loop would. The redraw itself is BM_LiveRedraw.
void BM_RecordLoggedWithWindowOpen(benchmark::State& state) {
    Station station(1'000'000);
    std::unique_ptr<GraphWindow> window;
    if (state.range(0) == 1)
        window = openAll(station);
    LoggedRecord record{1, QDateTime::currentDateTime(), {}};
    for (auto _ : state) {
        station.model.logRecord(record, 1);
        QCoreApplication::sendPostedEvents();
    }
    state.SetLabel(state.range(0) == 1 ? "window open" : "window closed");
}
BENCHMARK(BM_RecordLoggedWithWindowOpen)->Arg(0)->Arg(1);

// An append with and without the companions (the summary and the history), on a scratch
// store: durable, as the station logs, and without the flush to disk, where the
// companions' own cost shows.
void BM_AppendCompanions(benchmark::State& state) {
    const QString folder = scratchFolder(QStringLiteral("graph-append"));
    auto store = LogStore::open(folder + QStringLiteral("/brel.mdb"));
    const bool durable = state.range(1) == 1;
    if (!durable)
        store->connection().execute("PRAGMA synchronous = OFF");
    StationModel model;
    std::unique_ptr<TrendSummary> summary;
    std::unique_ptr<TransitionLog> transitions;
    if (state.range(0) == 1) {
        summary = std::make_unique<TrendSummary>(*store);
        transitions = std::make_unique<TransitionLog>(*store, model);
    }
    auto records = store->openRecordset();
    LogRecord record;
    record.temps = {20, 21, 22, 23, 24, 25, 26, 27};
    std::int64_t serial = 0;
    QDateTime when = QDateTime::currentDateTime();
    for (auto _ : state) {
        record.srNo = QString::number(++serial);
        record.timeAndDate = when.addSecs(serial);
        // A heater switching every fifth record, as a thermostat near its set point does.
        if (serial % 5 == 0)
            model.setHeater(int(serial % 8), serial % 10 == 0 ? Heater::On : Heater::Off);
        records->append(record);
    }
    state.SetLabel(QStringLiteral("%1, %2")
                       .arg(state.range(0) == 1 ? "with the summary and the history" : "log alone",
                            durable ? "durable" : "not flushed")
                       .toStdString());
}
BENCHMARK(BM_AppendCompanions)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(4000)
    ->Unit(benchmark::kMicrosecond);

// Attaching the summary to a store that has it: what start-up gains.
void BM_SummaryAttach(benchmark::State& state) {
    auto store = LogStore::open(graphFixtureStore(state.range(0)));
    for (auto _ : state) {
        TrendSummary summary(*store);
        benchmark::DoNotOptimize(summary.ready());
    }
}
BENCHMARK(BM_SummaryAttach)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

} // namespace
