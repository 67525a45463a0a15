// Memory of the station under a continuous stream: frames of the simulated board go
// character by character through the real window on the in-memory port, every frame
// logged to a record file on the build disk, the window's events run after each
// character and its controls refreshed at the line's pace (BenchStation.h). The resident
// set and the heap in use are taken after a warm-up and then at every tenth of the rest;
// what counts is the growth after the warm-up, and over the second half, where anything
// that grows without bound still shows.
//
//   build/bench/stream_memory_bench [characters] [warm-up characters]
//                                    (default: 1000000 100000)
//
// The port's record of what was written is emptied every 4096 characters, so the
// benchmark itself keeps at most 32 KiB of heater commands.

#include "bench/BenchStation.h"
#include "bench/BenchSupport.h"
#include "store/LogStore.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <vector>

namespace {

constexpr qsizetype clearEvery = 4096;
constexpr std::int64_t targetGrowth = 1024 * 1024;

double mib(std::int64_t bytes) {
    return double(bytes) / (1024 * 1024);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::int64_t total = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const std::int64_t warmUp = argc > 2 ? std::atoll(argv[2]) : 100000;
    if (total <= warmUp || warmUp < 0) {
        std::fprintf(stderr, "usage: stream_memory_bench [characters] [warm-up characters]\n");
        return 2;
    }

    BenchStation station(QStringLiteral("stream_memory"), BenchStation::Pacing::Line);
    FakeSerialPort& port = station.port();

    const QByteArray frame("N10.5,60.0,10.5,60.0,10.5,60.0,10.5,60.0,");
    std::vector<QByteArray> characters;
    for (const char c : frame)
        characters.emplace_back(1, c);

    std::printf("# %lld characters, %lld of warm-up; store on %s\n", static_cast<long long>(total),
                static_cast<long long>(warmUp), qPrintable(fileSystemOf(station.folder())));
    std::printf("#  characters   frames   resident MiB   heap MiB   of it SQLite MiB   commands\n");
    struct Sample {
        std::int64_t resident = 0;
        std::int64_t heap = 0;
    };
    Sample afterWarmUp;
    Sample halfWay;
    Sample atEnd;
    std::int64_t commands = 0;
    qsizetype mostWritten = 0;
    const std::int64_t reportEvery = std::max<std::int64_t>(1, (total - warmUp) / 10);
    const std::int64_t half = warmUp + (total - warmUp) / 2;
    for (std::int64_t sent = 0; sent < total;) {
        station.receive(characters[size_t(sent % std::int64_t(characters.size()))]);
        ++sent;
        if (sent % clearEvery == 0 || sent == total) {
            mostWritten = std::max(mostWritten, port.written().size());
            commands += port.written().size();
            port.clearWritten();
        }
        const bool sampled = sent == warmUp || sent == half || sent == total ||
                             (sent > warmUp && (sent - warmUp) % reportEvery == 0);
        if (!sampled)
            continue;
        // What the allocator still holds of freed memory is given back, so the resident
        // set shows what is in use.
        malloc_trim(0);
        const Sample now{residentBytes(), heapInUse()};
        if (sent == warmUp)
            afterWarmUp = now;
        if (sent == half)
            halfWay = now;
        if (sent == total)
            atEnd = now;
        std::printf("%13lld %8lld %14.2f %10.2f %18.2f %10lld\n", static_cast<long long>(sent),
                    static_cast<long long>(sent / std::int64_t(frame.size())), mib(now.resident),
                    mib(now.heap), mib(sqliteHeapInUse()), static_cast<long long>(commands));
        std::fflush(stdout);
    }

    const std::int64_t residentGrowth = atEnd.resident - afterWarmUp.resident;
    const std::int64_t heapGrowth = atEnd.heap - afterWarmUp.heap;
    const std::int64_t frames = total / std::int64_t(frame.size());
    const std::int64_t stored = LogStore::open(station.storePath())->count();
    std::printf("growth after warm-up: resident %+.3f MiB, heap %+.3f MiB; over the second half: "
                "resident %+.3f MiB, heap %+.3f MiB\n",
                mib(residentGrowth), mib(heapGrowth), mib(atEnd.resident - halfWay.resident),
                mib(atEnd.heap - halfWay.heap));
    std::printf("frames logged %lld, records stored %lld; heater commands %.2f per character, "
                "at most %lld held by the port's record\n",
                static_cast<long long>(frames), static_cast<long long>(stored),
                double(commands) / double(total), static_cast<long long>(mostWritten));
    const bool met = residentGrowth <= targetGrowth && heapGrowth <= targetGrowth;
    std::printf("%s\n", met ? "target met: no growth beyond 1 MiB after the warm-up"
                            : "TARGET MISSED: growth beyond 1 MiB after the warm-up");
    return stored == frames ? 0 : 1;
}
