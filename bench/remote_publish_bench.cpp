// What remote logging adds to the receive path: the characters of the simulated board's
// frames through the real window (as receive_path_bench sends them), once with remote
// logging off and once publishing every record and the state to a real mosquitto broker
// on this machine, which the benchmark starts. The difference between the two is what
// publishing costs the receive path: the receiver only notes that a record exists and
// that the state changed; reading the records back, building the messages and the
// network run on remote logging's own thread.
//
//   build/bench/remote_publish_bench
//
// per_char is the mean wall time of a timed character, which for the character that ends
// a frame is mostly the wait for the disk; cpu_per_char is the user-interface thread's CPU
// time for it, which is what the receive path spends. unpublished is how many of the
// records logged had not been acknowledged by the broker a few seconds after the run (0
// when publishing kept up).

#include "TestBroker.h"
#include "bench/BenchStation.h"
#include "bench/BenchSupport.h"
#include "remote/Backlog.h"
#include "remote/RemoteLogging.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the calling thread, in seconds.
double threadCpu() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

std::vector<QByteArray> characters(const QByteArray& text) {
    std::vector<QByteArray> chars;
    for (const char c : text)
        chars.emplace_back(1, c);
    return chars;
}

const std::vector<QByteArray> frame = characters("N10.5,60.0,10.5,60.0,10.5,60.0,10.5,60.0,");

TestBroker& broker() {
    static TestBroker running(scratchFolder(QStringLiteral("remote_broker")), {});
    if (!running.running() && !running.start())
        qFatal("the broker does not start: %s", qPrintable(running.problem()));
    return running;
}

void runEventsFor(int milliseconds) {
    const QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Remote logging as the window makes it for Check1, on the window's model, turned on:
// mode 1 publishes to the broker, mode 2 to a port where nothing listens.
std::unique_ptr<RemoteLogging> publishingRemote(BenchStation& s, int mode) {
    if (mode == 0)
        return nullptr;
    const QString settings = s.folder() + QStringLiteral("/calvenor.ini");
    QFile file(settings);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write("[remote]\nurl = mqtt://127.0.0.1:" +
                   QByteArray::number(mode == 1 ? broker().port() : TestBroker::freePort()) +
                   "\nstation = bench\n") < 0)
        qFatal("cannot write %s", qPrintable(settings));
    file.close();
    auto remote = std::make_unique<RemoteLogging>(s.window().model(), s.window().failures(),
                                                  settings, s.storePath());
    remote->startUp();
    remote->setPublishing(true);
    runEventsFor(500);
    return remote;
}

const char* const modes[] = {"_off", "_publishing", "_unreachable"};

// Whole frames through the window; characters first to last - 1 of each are timed.
void timeCharacters(benchmark::State& state, const char* name, size_t first, size_t last) {
    // 0: off; 1: publishing to the broker; 2: publishing on, the broker unreachable.
    const int mode = int(state.range(0));
    BenchStation s(QString::fromLatin1(name) + modes[mode], BenchStation::Pacing::Line);
    std::unique_ptr<RemoteLogging> remote = publishingRemote(s, mode);

    const auto timed = double(last - first);
    Clock::time_point start;
    double cpuStart = 0;
    double cpu = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < frame.size(); ++i) {
            if (i == first) {
                start = Clock::now();
                cpuStart = threadCpu();
            }
            s.receive(frame[i]);
            if (i + 1 == last) {
                cpu += threadCpu() - cpuStart;
                const std::chrono::duration<double> elapsed = Clock::now() - start;
                state.SetIterationTime(elapsed.count());
            }
        }
    }
    const auto frames = double(state.iterations());
    state.counters["per_char"] = benchmark::Counter(
        frames * timed, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["cpu_per_char"] = benchmark::Counter(cpu * 1e6 / (frames * timed));
    state.counters["wal_kib"] =
        double(QFileInfo(s.storePath() + QStringLiteral("-wal")).size()) / 1024;
    if (remote && mode == 1) {
        runEventsFor(3000);
        state.counters["unpublished"] = double(Backlog(s.storePath()).pending());
    }
    remote.reset();
    state.SetLabel(fileSystemOf(s.folder()).toStdString());
}

// Off, publishing, and with a broker that cannot be reached; timed by the characters.
void withEachMode(benchmark::internal::Benchmark* b) {
    b->ArgName("publishing")
        ->Arg(0)
        ->Arg(1)
        ->Arg(2)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(3.0);
}

// The 40 characters of a frame before its last separator.
void BM_CharacterInsideFrame(benchmark::State& state) {
    timeCharacters(state, "remote_inside_frame", 0, frame.size() - 1);
}
BENCHMARK(BM_CharacterInsideFrame)->Apply(withEachMode);

// The separator that completes a frame: the record is logged, and noted for publishing.
void BM_CharacterEndingFrame(benchmark::State& state) {
    timeCharacters(state, "remote_ending_frame", frame.size() - 1, frame.size());
}
BENCHMARK(BM_CharacterEndingFrame)->Apply(withEachMode);

// Every character of whole frames.
void BM_CharacterOfLoggedFrames(benchmark::State& state) {
    timeCharacters(state, "remote_logged_frames", 0, frame.size());
}
BENCHMARK(BM_CharacterOfLoggedFrames)->Apply(withEachMode);

// What the receive path does for remote logging once a record is logged, alone: the
// model announces the record, and remote logging asks its thread to look.
void BM_RecordAnnounced(benchmark::State& state) {
    const int mode = int(state.range(0));
    BenchStation s(QStringLiteral("remote_record_announced") + modes[mode],
                   BenchStation::Pacing::Line);
    std::unique_ptr<RemoteLogging> remote = publishingRemote(s, mode);
    StationModel& model = s.window().model();
    LoggedRecord record;
    record.time = QDateTime::currentDateTime();
    std::int64_t serial = model.lastSerial();
    for (auto _ : state) {
        record.srNo = ++serial;
        model.logRecord(record, serial);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_RecordAnnounced)->ArgName("publishing")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A value completing, announced as at the end of an event: the window and remote logging
// hear of it; remote logging sends the state on at most once a second.
void BM_ValueAnnounced(benchmark::State& state) {
    const int mode = int(state.range(0));
    BenchStation s(QStringLiteral("remote_value_announced") + modes[mode],
                   BenchStation::Pacing::Line);
    std::unique_ptr<RemoteLogging> remote = publishingRemote(s, mode);
    StationModel& model = s.window().model();
    int step = 0;
    for (auto _ : state) {
        // Each channel's value differs from its last one.
        const bool low = (step / 8) % 2 == 0;
        model.setValue(step % 8, low ? QStringLiteral("10.5") : QStringLiteral("60.0"),
                       low ? 10.5 : 60.0);
        ++step;
        model.flushChanges();
    }
}
BENCHMARK(BM_ValueAnnounced)->ArgName("publishing")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
