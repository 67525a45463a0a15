// What the record file is written and synced for each record over a long run, counted by
// the tests' VFS shim as SQLite asks for it: the pages of the write-ahead log a commit
// writes, the pages checkpoints write into the file, and the syncs of both, for the store
// alone, as the station logs (the trend summary and the lamp and heater history beside the
// records), and while publishing (the backlog acknowledged once a second of frames, as the
// publisher writes its acknowledgements). Each frame changes one lamp and one heater, or,
// in one more run as the station logs, every fifth frame sets them.
//
//   store_writes_bench [RECORDS]   (default 14,048: ten minutes of 41-character frames at
//                                   960 characters a second)
#include "BenchSupport.h"
#include "remote/Backlog.h"
#include "support/LoggingStation.h"
#include "support/VfsShim.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

namespace {

// 960 characters a second in frames of 41.
constexpr long long framesASecond = 23;

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const long long records = argc > 1 ? std::atoll(argv[1]) : 10 * 60 * 960 / 41;
    if (records <= 0) {
        std::fprintf(stderr, "usage: store_writes_bench [RECORDS]\n");
        return 2;
    }
    const QString folder = scratchFolder(QStringLiteral("store_writes"));
    std::printf("%lld records in %s (%s)\n\n", records, qPrintable(folder),
                qPrintable(fileSystemOf(folder)));
    std::printf("| Kept | Log pages a record | File pages a record | Syncs a record (log + file) "
                "| Records a checkpoint | Largest log |\n|---|---|---|---|---|---|\n");

    const struct {
        LoggingStation::Beside beside;
        int changeEvery;
        const char* name;
    } kinds[] = {{LoggingStation::Beside::Nothing, 1, "the records only"},
                 {LoggingStation::Beside::Derived, 1, "as the station logs, a change a frame"},
                 {LoggingStation::Beside::Derived, 5, "as the station logs, every fifth frame"},
                 {LoggingStation::Beside::Publishing, 1, "while publishing"}};
    for (const auto& kind : kinds) {
        VfsShim vfs;
        LoggingStation station(
            folder + QStringLiteral("/%1-%2.mdb").arg(int(kind.beside)).arg(kind.changeEvery),
            kind.beside, kind.changeEvery);
        station.open();
        vfs.resetCounts();
        for (long long n = 1; n <= records; ++n) {
            station.logFrame();
            if (kind.beside == LoggingStation::Beside::Publishing && n % framesASecond == 0)
                station.backlog().acknowledge(station.backlog().lastToPublish());
        }
        const VfsShim::Counts log = vfs.counts(VfsShim::Kind::Wal);
        const VfsShim::Counts file = vfs.counts(VfsShim::Kind::Database);
        const auto perRecord = [records](std::int64_t count) { return double(count) / records; };
        std::printf("| %s | %.2f | %.2f | %.3f (%.3f + %.3f) | %.1f | %lld bytes |\n", kind.name,
                    perRecord(log.pages), perRecord(file.pages), perRecord(log.syncs + file.syncs),
                    perRecord(log.syncs), perRecord(file.syncs),
                    file.syncs > 0 ? double(records) / double(file.syncs) : 0.0,
                    static_cast<long long>(log.largest));
    }
    return 0;
}
