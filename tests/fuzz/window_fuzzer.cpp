// Arbitrary bytes from the board through the whole station and its window: the main
// window on the in-memory port, its receiver, the alarm and heater pass and the record log, each
// input on a window and a store file of its own. After every character the station model is checked
// against the reference; before the first character, at every completed frame and at the end of
// each input the window maps the model to its controls and every control must show the model. At
// the end the grid and the store must hold exactly the completed frames, the window is drawn with
// whatever the displays and the grid show, and no failure may have been reported.
//
// Every append is a durable transaction: scripts/fuzz.sh points TMPDIR at a memory file
// system so that the stores do not wear the disk. The input format is in FuzzInput.h.

#include "FuzzApplication.h"
#include "FuzzInput.h"
#include "ReceivePathChecker.h"
#include "app/Form1.h"
#include "protocol/NumericValue.h"
#include "station/Station.h"
#include "store/LogStore.h"
#include "support/FakeSerialPort.h"
#include "widgets/AlarmLamp.h"
#include "widgets/FlexGrid.h"
#include "widgets/PictureBox.h"
#include "widgets/TextField.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmapCache>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>

namespace {

QRgb lampColour(Lamp lamp) {
    switch (lamp) {
    case Lamp::InBand:
        return AlarmLamp::inBandColour;
    case Lamp::OutOfBand:
        return AlarmLamp::outOfBandColour;
    case Lamp::Start:
        break;
    }
    return AlarmLamp::startColour;
}

// What a heater indicator shows: the heater-on or heater-off picture, none before
// start-up gave it one.
QPixmap heaterPicture(const Form1& form, Heater heater) {
    switch (heater) {
    case Heater::On:
        return form.hon->picture();
    case Heater::Off:
        return form.hof->picture();
    case Heater::None:
        break;
    }
    return {};
}

bool showsSetting(const QScrollBar* adjuster, const QLineEdit* mirror, int value) {
    return adjuster->value() == value && mirror->text() == QString::number(value);
}

// Maps the model to the controls, as the window's refresh does, and checks that every
// control shows it.
void checkControls(const ReceivePathChecker& checker, Form1& form) {
    form.refreshControls();
    StationModel& model = form.model();
    for (size_t chan = 0; chan < 8; ++chan) {
        const ChannelState& channel = model.channel(int(chan));
        checker.require(form.Label1[chan]->text() ==
                            (channel.received ? QStringLiteral("  ") + channel.value : QString()),
                        "each reading display shows two spaces and its channel's value, once "
                        "one was received");
        checker.require(form.a1[chan]->fillColor() == QColor::fromRgb(lampColour(channel.lamp)),
                        "each lamp shows its channel's lamp state");
        checker.require(form.Image1[chan]->picture().cacheKey() ==
                            heaterPicture(form, channel.heater).cacheKey(),
                        "each heater indicator shows the picture of its channel's heater");
        checker.require(
            showsSetting(form.VScroll1[2 * chan], form.Text1[2 * chan], channel.low) &&
                showsSetting(form.VScroll1[2 * chan + 1], form.Text1[2 * chan + 1], channel.high) &&
                showsSetting(form.VScroll2[chan], form.Text5[chan], channel.setPoint),
            "each adjuster and its mirror show the channel's setting");
    }

    const FrameAssembler& frame = model.frame();
    checker.require(form.Text2->text() == frame.buffer(), "Text2 shows the value buffer");
    checker.require(form.Text3->text() == (checker.notifications() > 0 ? frame.lastCharacter()
                                                                       : QStringLiteral("Text3")),
                    "Text3 shows the last character, its start text until the first one");
    const QString count = model.recordCountShown() ? QStringLiteral("Total Records: ") +
                                                         QString::number(model.recordCount())
                                                   : QString();
    checker.require(form.totalrec->text() == count,
                    "the record count label shows the model's count once there is one");

    GridState& grid = model.grid();
    checker.require(!grid.takeDamage().any(), "the grid has shown every change of its rows");
    checker.require(form.fg->Rows() == grid.rows(), "the grid shows the model's rows");
    const QScrollBar* rows = form.fg->rowScrollBar();
    checker.require(rows->maximum() == std::max(0, grid.rows() - 1 - form.fg->pageRows()) &&
                        rows->value() == rows->maximum() &&
                        !form.fg->cellRect(grid.rows() - 1, 0).isEmpty(),
                    "the grid follows the end: its last row is in view");
}

// A grid row shows a completed frame: its number, a time, the texts the displays showed.
void checkRow(const ReceivePathChecker& checker, const FlexGrid& fg, int row) {
    const std::array<QString, 8>& frame = checker.completedFrames()[size_t(row - 1)];
    checker.require(fg.TextMatrix(row, 0) == QString::number(row), "grid rows are numbered");
    checker.require(!fg.TextMatrix(row, 1).isEmpty(), "grid rows show when they were logged");
    for (int chan = 0; chan < 8; ++chan)
        checker.require(fg.TextMatrix(row, 2 + chan) == frame[size_t(chan)],
                        "the grid shows the frame's display texts");
}

// A frame was completed: it was logged in the grid's last row but one, the empty row
// for the next one follows, and the window shows it.
void checkCompletedFrame(const ReceivePathChecker& checker, Form1& form) {
    const int frames = int(checker.completedFrames().size());
    checker.require(form.fg->Rows() == frames + 2,
                    "the grid has a row per completed frame and one empty row");
    checkRow(checker, *form.fg, frames);
    for (int col = 0; col < form.fg->Cols(); ++col)
        checker.require(form.fg->TextMatrix(frames + 1, col).isEmpty(),
                        "the grid's last row is empty, for the next frame");
    checkControls(checker, form);
}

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
        checkRow(checker, fg, row);
        const auto& fields = stored[i].fields;
        checker.require(fields[0] == sqlite::Value(QString::number(row)),
                        "stored records are numbered as their grid rows");
        for (size_t chan = 0; chan < 8; ++chan)
            checker.require(fields[2 + chan] == sqlite::Value(numericValue(frames[i][chan])),
                            "the store holds the frame's readings");
    }
}

void runStation(const FuzzInput& input) {
    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("window_fuzzer: no temporary folder for the store: %s",
               qPrintable(dir.errorString()));
    const QString store = dir.filePath(QStringLiteral("brel.mdb"));

    FakeSerialPort port;
    Station station(port, store);
    Form1 form(station);
    form.Form_Load();
    for (size_t chan = 0; chan < 8; ++chan) {
        form.VScroll1[2 * chan]->setValue(input.settings[chan].low);
        form.VScroll1[2 * chan + 1]->setValue(input.settings[chan].high);
        form.VScroll2[chan]->setValue(input.settings[chan].setPoint);
    }
    form.Start->click();

    ReceivePathChecker checker({&form.model(), &station.supervisor(), &port,
                                [&form] { return long(form.model().recordCount()); }},
                               input);
    checkControls(checker, form);
    QObject::connect(&port, &SerialPort::OnComm, &form, [&checker, &form] {
        if (checker.afterNotification())
            checkCompletedFrame(checker, form);
    });

    port.receive(input.stream);
    checker.finish();
    checkControls(checker, form);
    checkRecords(checker, *form.fg, store);
    for (QLabel* display : form.Label1)
        display->grab();
    form.totalrec->grab();
    form.fg->grab();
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
    startFuzzApplication<QApplication>((*argv)[0]);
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
