// Arbitrary bytes from the board through the whole station without a window: the Station
// on the in-memory port, its receiver, the alarm and heater pass, the record log with the
// summary and history kept beside it. After every character the station model is checked
// against the reference; at every completed frame the grid's last rows are checked; at
// the end of each input the grid and the store must hold exactly the completed frames,
// and no failure may have been reported. window_fuzzer runs the same through the window.
//
// Each input gets a record file of its own, copied from one made once, so that an input
// costs its own appends and not the making of a file. scripts/fuzz.sh points TMPDIR at a
// memory file system so that the stores do not wear the disk. The input format is in
// FuzzInput.h.

#include "FuzzApplication.h"
#include "FuzzInput.h"
#include "ReceivePathChecker.h"
#include "protocol/NumericValue.h"
#include "records/RecordLog.h"
#include "station/Station.h"
#include "store/LogStore.h"
#include "support/FakeSerialPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>

namespace {

// A grid row shows a completed frame: its number, a time, the texts the displays showed.
void checkRow(const ReceivePathChecker& checker, GridState& grid, int row) {
    const std::array<QString, 8>& frame = checker.completedFrames()[size_t(row - 1)];
    checker.require(grid.text(row, 0) == QString::number(row), "grid rows are numbered");
    checker.require(!grid.text(row, 1).isEmpty(), "grid rows show when they were logged");
    for (int chan = 0; chan < 8; ++chan)
        checker.require(grid.text(row, 2 + chan) == frame[size_t(chan)],
                        "the grid shows the frame's display texts");
}

void checkCompletedFrame(const ReceivePathChecker& checker, GridState& grid) {
    const int frames = int(checker.completedFrames().size());
    checker.require(grid.rows() == frames + 2,
                    "the grid has a row per completed frame and one empty row");
    checkRow(checker, grid, frames);
    for (int col = 0; col < grid.cols(); ++col)
        checker.require(grid.text(frames + 1, col).isEmpty(),
                        "the grid's last row is empty, for the next frame");
}

// The grid and the store hold one record per completed frame, numbered from 1, with the
// texts the displays showed and the readings read from them.
void checkRecords(const ReceivePathChecker& checker, GridState& grid, LogStore& store) {
    const auto& frames = checker.completedFrames();
    checker.require(grid.rows() == int(frames.size()) + 2,
                    "the grid has a row per completed frame and one empty row");
    const std::vector<StoredRecord> stored = store.readAll();
    checker.require(stored.size() == frames.size(), "the store has a record per completed frame");
    for (size_t i = 0; i < frames.size(); ++i) {
        const int row = int(i) + 1;
        checkRow(checker, grid, row);
        const auto& fields = stored[i].fields;
        checker.require(fields[0] == sqlite::Value(QString::number(row)),
                        "stored records are numbered as their grid rows");
        for (size_t chan = 0; chan < 8; ++chan)
            checker.require(fields[2 + chan] == sqlite::Value(numericValue(frames[i][chan])),
                            "the store holds the frame's readings");
    }
}

// An empty record file, made once by the station itself; each input logs into a copy.
const QString& emptyStore() {
    static const std::unique_ptr<QTemporaryDir> dir = std::make_unique<QTemporaryDir>();
    static const QString path = [] {
        if (!dir->isValid())
            qFatal("station_fuzzer: no temporary folder for the store: %s",
                   qPrintable(dir->errorString()));
        const QString store = dir->filePath(QStringLiteral("empty.mdb"));
        FakeSerialPort port;
        Station station(port, store);
        station.setFlex();
        return store;
    }();
    return path;
}

// The folder of the inputs' record files, one at a time.
const QDir& inputFolder() {
    static const std::unique_ptr<QTemporaryDir> dir = std::make_unique<QTemporaryDir>();
    static const QDir folder(dir->path());
    return folder;
}

void runStation(const FuzzInput& input) {
    const QString store = inputFolder().filePath(QStringLiteral("brel.mdb"));
    for (const char* end : {"", "-wal", "-shm"})
        QFile::remove(store + QLatin1String(end));
    if (!QFile::copy(emptyStore(), store))
        qFatal("station_fuzzer: the empty record file cannot be copied to %s", qPrintable(store));

    FakeSerialPort port;
    Station station(port, store);
    station.setFlex();
    station.fillGrid();
    station.setChannelDefaults();
    for (int chan = 0; chan < 8; ++chan) {
        station.setLimit(2 * chan, input.settings[size_t(chan)].low);
        station.setLimit(2 * chan + 1, input.settings[size_t(chan)].high);
        station.setSetPoint(chan, input.settings[size_t(chan)].setPoint);
    }
    station.start();

    StationModel& model = station.model();
    ReceivePathChecker checker(
        {&model, &station.supervisor(), &port, [&model] { return long(model.recordCount()); }},
        input);
    QObject::connect(&port, &SerialPort::OnComm, &station, [&checker, &model] {
        if (checker.afterNotification())
            checkCompletedFrame(checker, model.grid());
    });

    port.receive(input.stream);
    checker.finish();
    checkRecords(checker, model.grid(), station.recordLog().store());
    checker.require(station.reports().lastMessage(Reports::Source::Store).isEmpty() &&
                        station.reports().lastMessage(Reports::Source::Port).isEmpty(),
                    "no failure is reported");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    startFuzzApplication<QCoreApplication>((*argv)[0]);
    emptyStore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    runStation(FuzzInput::parse(data, size));
    // No event loop runs between inputs: what the station left to its loop is handled
    // here, so it does not pile up from one input to the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return 0;
}
