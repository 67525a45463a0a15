// The alarm and heater pass and the reading of a display, on the in-memory port. The
// readings stay away from the set points, so every pass sends eight heater commands.
//
//   build/bench/supervision_bench
//
// The pass runs once per received character; the line brings one every 1.04 ms.

#include "link/FakeSerialPort.h"
#include "link/FrameReceiver.h"
#include "link/TextField.h"
#include "supervision/AlarmLamp.h"
#include "supervision/ChannelSettings.h"
#include "supervision/ChannelSupervisor.h"
#include "protocol/NumericValue.h"
#include "supervision/PictureBox.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

// The sensor panels' controls after start-up, shown, with the port open.
struct BenchChannels {
    QWidget window;
    ChannelSettings::Controls settingsControls;
    ChannelSupervisor::Controls controls;
    ChannelIndices indices;
    FakeSerialPort port;

    BenchChannels() {
        for (size_t i = 0; i < 16; ++i) {
            controls.VScroll1[i] = settingsControls.VScroll1[i] = new QScrollBar(&window);
            ChannelSettings::defineAdjuster(controls.VScroll1[i]);
            settingsControls.Text1[i] = new QLineEdit(&window);
        }
        for (size_t i = 0; i < 8; ++i) {
            controls.VScroll2[i] = settingsControls.VScroll2[i] = new QScrollBar(&window);
            ChannelSettings::defineAdjuster(controls.VScroll2[i]);
            settingsControls.Text5[i] = new QLineEdit(&window);
            controls.Label1[i] = new QLabel(&window);
            controls.a1[i] = new AlarmLamp(&window);
            controls.a1[i]->setGeometry(16 + 40 * int(i), 0, 25, 33);
            controls.Image1[i] = settingsControls.Image1[i] = new PictureBox(&window);
            controls.Image1[i]->move(16 + 70 * int(i), 40);
        }
        controls.hof = settingsControls.hof = new PictureBox(&window);
        controls.hon = new PictureBox(&window);
        QPixmap off(61, 24);
        off.fill(Qt::white);
        QPixmap on(59, 24);
        on.fill(Qt::red);
        controls.hof->setPicture(off);
        controls.hon->setPicture(on);
        ChannelSettings(settingsControls, indices).setChannelDefaults();
        window.resize(600, 100);
        window.show();
        port.setInputLen(1);
        port.setPortOpen(true);
    }
};

// The characters of a text, each ready to hand to the port, so the loop allocates nothing.
std::vector<QByteArray> characters(const QByteArray& text) {
    std::vector<QByteArray> chars;
    for (const char c : text)
        chars.emplace_back(1, c);
    return chars;
}

void BM_SuperviseChannels(benchmark::State& state) {
    BenchChannels b;
    ChannelSupervisor supervisor(b.controls, b.port, b.indices);
    for (size_t chan = 0; chan < 8; ++chan)
        b.controls.Label1[chan]->setText(chan % 2 == 0 ? QStringLiteral("  10.5")
                                                       : QStringLiteral("  60.25"));
    supervisor.superviseChannels();
    QApplication::processEvents();
    b.port.clearWritten();
    qint64 commands = 0;
    int64_t passes = 0;
    for (auto _ : state) {
        supervisor.superviseChannels();
        if (++passes % 4096 == 0) {
            commands += b.port.written().size();
            b.port.clearWritten();
        }
    }
    commands += b.port.written().size();
    state.SetItemsProcessed(state.iterations());
    state.counters["commands_per_pass"] = double(commands) / double(passes);
}
BENCHMARK(BM_SuperviseChannels);

// One received character through the frame receiver and the pass, logging left out.
void BM_CharacterThroughReceiverAndPass(benchmark::State& state) {
    BenchChannels b;
    ChannelSupervisor supervisor(b.controls, b.port, b.indices);
    TextField text2;
    TextField text3(QStringLiteral("Text3"));
    FrameReceiver receiver({&text2, &text3, b.controls.Label1}, b.port,
                           {{}, [&supervisor] { supervisor.superviseChannels(); }});
    QObject::connect(&b.port, &SerialPort::OnComm, [&receiver] { receiver.MSComm1_OnComm(); });
    const auto frame = characters("N10.5,60.0,10.5,60.0,10.5,60.0,10.5,60.0,");
    size_t sent = 0;
    for (auto _ : state) {
        b.port.receive(frame[sent % frame.size()]);
        if (++sent % 4096 == 0) {
            state.PauseTiming();
            b.port.clearWritten();
            QApplication::processEvents();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CharacterThroughReceiverAndPass);

void BM_NumericValue(benchmark::State& state) {
    static const std::array<QString, 5> texts{QStringLiteral("  23.5"), QStringLiteral("  -3.25"),
                                              QStringLiteral("  1.5E2"), QStringLiteral("  &H1F"),
                                              QStringLiteral("  abc")};
    const QString& text = texts[size_t(state.range(0))];
    for (auto _ : state)
        benchmark::DoNotOptimize(numericValue(text));
    state.SetLabel(text.trimmed().toStdString());
}
BENCHMARK(BM_NumericValue)->DenseRange(0, 4);

} // namespace
