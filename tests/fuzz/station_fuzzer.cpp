// Arbitrary bytes from the board through the whole station: the main window on the
// in-memory port, its receiver, the alarm and heater pass and the record log, each input
// on a window and a store file of its own. Besides the checks after every character, at
// the end of each input the grid and the store must hold exactly the completed frames,
// the window is drawn with whatever the displays and grid show, and no failure may have
// been reported.
//
// Every append is a durable transaction: scripts/fuzz.sh points TMPDIR at a memory file
// system so that the stores do not wear the disk. The input format is in FuzzInput.h.

#include "FuzzApplication.h"
#include "FuzzInput.h"
#include "ReceivePathChecker.h"
#include "app/Form1.h"
#include "link/FakeSerialPort.h"
#include "records/FlexGrid.h"
#include "records/LogStore.h"
#include "protocol/NumericValue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPixmapCache>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdint>

namespace {

// The grid and the store hold one record per completed frame, numbered from 1, with the
// texts the displays showed and the readings read from them.
void checkRecords(const ReceivePathChecker& checker, const FlexGrid& fg, const QString& store) {
    const auto& frames = checker.completedFrames();
    checker.require(fg.Rows() == int(frames.size()) + 2,
                    "the grid has a row per completed frame and one empty row");
    const std::vector<StoredRecord> stored = LogStore::open(store)->readAll();
    checker.require(stored.size() == frames.size(), "the store has a record per completed frame");
    for (size_t i = 0; i < frames.size(); ++i) {
        const int row = int(i) + 1;
        checker.require(fg.TextMatrix(row, 0) == QString::number(row), "grid rows are numbered");
        const auto& fields = stored[i].fields;
        checker.require(fields[0] == sqlite::Value(QString::number(row)),
                        "stored records are numbered as their grid rows");
        for (size_t chan = 0; chan < 8; ++chan) {
            checker.require(fg.TextMatrix(row, 2 + int(chan)) == frames[i][chan],
                            "the grid shows the frame's display texts");
            checker.require(fields[2 + chan] == sqlite::Value(numericValue(frames[i][chan])),
                            "the store holds the frame's readings");
        }
    }
}

void runStation(const FuzzInput& input) {
    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("station_fuzzer: no temporary folder for the store: %s",
               qPrintable(dir.errorString()));
    const QString store = dir.filePath(QStringLiteral("brel.mdb"));

    FakeSerialPort port;
    Form1 form(port, store);
    form.Form_Load();
    for (size_t chan = 0; chan < 8; ++chan) {
        form.VScroll1[2 * chan]->setValue(input.settings[chan].low);
        form.VScroll1[2 * chan + 1]->setValue(input.settings[chan].high);
        form.VScroll2[chan]->setValue(input.settings[chan].setPoint);
    }
    form.Start->click();

    ReceivePathChecker checker({&form.receiver(), &form.supervisor(), form.Text2, form.Text3,
                                form.Label1, form.a1, form.Image1, form.hof, form.hon, &port,
                                [&form] { return long(form.fg->Rows() - 2); }},
                               input);
    QObject::connect(&port, &SerialPort::OnComm, &form,
                     [&checker] { checker.afterNotification(); });

    port.receive(input.stream);
    checker.finish();
    checkRecords(checker, *form.fg, store);
    for (QLabel* display : form.Label1)
        display->grab();
    form.fg->fixedColumnView()->viewport()->grab();
    form.fg->scrollingView()->viewport()->grab();
    checker.require(form.failures().lastMessage(Reports::Source::Store).isEmpty() &&
                        form.failures().lastMessage(Reports::Source::Port).isEmpty(),
                    "no failure is reported");
}

void runInput(const std::uint8_t* data, size_t size) {
    runStation(FuzzInput::parse(data, size));
    // No event loop runs between inputs: what the window left to its loop (deletions
    // among them) is handled here, so it does not pile up from one input to the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // The style keeps pictures of the controls it drew, under keys of their window; each
    // input's window is new, so its pictures would only be taken for leaks.
    QPixmapCache::clear();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    startFuzzApplication((*argv)[0]);
    // Qt fills its caches of fonts, styles and pictures the first time a window is built
    // and drawn. Filled before the first input, they are not taken for leaks of one.
    static constexpr char warmUp[] = "N23.5,24.0,25,26.1,19.8,30.2,22.2,27.7,";
    runInput(reinterpret_cast<const std::uint8_t*>(warmUp), sizeof warmUp - 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    runInput(data, size);
    return 0;
}
