// Arbitrary bytes from the board through the frame receiver and the alarm and heater
// pass, on the in-memory port. Logging is a counting step here, so the fuzzer runs at
// full speed; station_fuzzer covers the record log.
//
// The widgets are made once and put back to their start-up state for each input; the
// port, the receiver, the settings and the pass are made anew for each.
//
// The input format (settings header, slow line) is described in FuzzInput.h.

#include "FuzzApplication.h"
#include "FuzzInput.h"
#include "ReceivePathChecker.h"
#include "link/FakeSerialPort.h"
#include "link/FrameReceiver.h"
#include "link/TextField.h"
#include "supervision/AlarmLamp.h"
#include "supervision/ChannelSettings.h"
#include "supervision/ChannelSupervisor.h"
#include "supervision/PictureBox.h"

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScrollBar>
#include <QWidget>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QPixmap filled(int width, const QColor& colour) {
    QPixmap picture(width, 24);
    picture.fill(colour);
    return picture;
}

// The receiver's text fields and the controls of the eight sensor panels.
struct Controls {
    QWidget window;
    TextField* Text2 = new TextField(QString(), &window);
    TextField* Text3 = new TextField(QString(), &window);
    std::array<QLabel*, 8> Label1{};
    std::array<QScrollBar*, 16> VScroll1{};
    std::array<QLineEdit*, 16> Text1{};
    std::array<QScrollBar*, 8> VScroll2{};
    std::array<QLineEdit*, 8> Text5{};
    std::array<AlarmLamp*, 8> a1{};
    std::array<PictureBox*, 8> Image1{};
    PictureBox* hof = new PictureBox(&window);
    PictureBox* hon = new PictureBox(&window);

    Controls() {
        for (size_t i = 0; i < 16; ++i) {
            VScroll1[i] = new QScrollBar(&window);
            ChannelSettings::defineAdjuster(VScroll1[i]);
            Text1[i] = new QLineEdit(&window);
            ChannelSettings::defineMirror(Text1[i]);
        }
        for (size_t i = 0; i < 8; ++i) {
            VScroll2[i] = new QScrollBar(&window);
            ChannelSettings::defineAdjuster(VScroll2[i]);
            Text5[i] = new QLineEdit(&window);
            ChannelSettings::defineMirror(Text5[i]);
            Label1[i] = new QLabel(&window);
            a1[i] = new AlarmLamp(&window);
            Image1[i] = new PictureBox(&window);
        }
        hof->setPicture(filled(61, Qt::white));
        hon->setPicture(filled(59, Qt::red));
    }

    // As the window is created: empty displays and value buffer, lamps in their start colour.
    void reset() {
        Text2->clear();
        Text3->setText(QStringLiteral("Text3"));
        for (size_t i = 0; i < 8; ++i) {
            Label1[i]->clear();
            a1[i]->setFillColor(QColor::fromRgb(AlarmLamp::startColour));
        }
    }

    static Controls& shared() {
        static Controls controls;
        return controls;
    }
};

// The receive path of one input, wired as the main window wires it, with the port opened
// as START opens it.
struct ReceivePath {
    Controls& c = Controls::shared();
    QObject scope; // ends the connections to the shared controls with this input
    FakeSerialPort port;
    ChannelIndices indices;
    ChannelSettings settings{
        ChannelSettings::Controls{c.VScroll1, c.Text1, c.VScroll2, c.Text5, c.Image1, c.hof},
        indices};
    ChannelSupervisor supervisor{
        ChannelSupervisor::Controls{c.Label1, c.VScroll1, c.VScroll2, c.a1, c.Image1, c.hof, c.hon},
        port, indices};
    long logged = 0;
    long passes = 0;
    FrameReceiver receiver{FrameReceiver::Controls{c.Text2, c.Text3, c.Label1}, port,
                           FrameReceiver::Steps{[this] { ++logged; },
                                                [this] {
                                                    ++passes;
                                                    supervisor.superviseChannels();
                                                }}};

    explicit ReceivePath(const std::array<FuzzInput::ChannelSettings, 8>& channels) {
        c.reset();
        for (int16_t i = 0; i < 16; ++i)
            QObject::connect(c.VScroll1[size_t(i)], &QScrollBar::valueChanged, &scope,
                             [this, i] { settings.VScroll1_Change(i); });
        for (int16_t i = 0; i < 8; ++i)
            QObject::connect(c.VScroll2[size_t(i)], &QScrollBar::valueChanged, &scope,
                             [this, i] { settings.VScroll2_Change(i); });
        QObject::connect(&port, &SerialPort::OnComm, &scope, [this] { receiver.MSComm1_OnComm(); });

        settings.setChannelDefaults();
        for (size_t chan = 0; chan < 8; ++chan) {
            c.VScroll1[2 * chan]->setValue(channels[chan].low);
            c.VScroll1[2 * chan + 1]->setValue(channels[chan].high);
            c.VScroll2[chan]->setValue(channels[chan].setPoint);
        }
        port.setInputLen(1);
        port.setPortOpen(true);
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    startFuzzApplication((*argv)[0]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const FuzzInput input = FuzzInput::parse(data, size);
    ReceivePath path(input.settings);
    const Controls& c = path.c;

    ReceivePathChecker checker({&path.receiver, &path.supervisor, c.Text2, c.Text3, c.Label1, c.a1,
                                c.Image1, c.hof, c.hon, &path.port,
                                [&path] { return path.logged; }},
                               input);
    QObject::connect(&path.port, &SerialPort::OnComm, &path.scope,
                     [&checker] { checker.afterNotification(); });

    path.port.receive(input.stream);
    checker.finish();
    checker.require(path.passes == input.stream.size(), "one pass per received character");
    return 0;
}
