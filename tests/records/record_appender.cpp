// Logs frames into the record file named on the command line until it is killed, and
// prints each serial number once logFrame has returned, that is once the record is
// acknowledged as stored.
#include "model/StationModel.h"
#include "records/RecordLog.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: record_appender STORE\n");
        return 2;
    }
    StationModel model;
    for (int chan = 0; chan < StationModel::channelCount; ++chan)
        model.setValue(chan, QStringLiteral("23.5"), 23.5);
    RecordLog log(model, QString::fromLocal8Bit(argv[1]));
    try {
        log.open();
        log.load();
        for (;;) {
            log.logFrame();
            std::printf("%lld\n", static_cast<long long>(model.lastSerial()));
            std::fflush(stdout);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
