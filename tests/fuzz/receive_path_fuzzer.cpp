// Arbitrary bytes from the board through the frame receiver and the alarm and heater
// pass, on the station model and the in-memory port, with no window: logging is a
// counting step here, so the fuzzer runs at full speed; window_fuzzer covers the window
// and the record log. Everything is made anew for each input.
//
// The input format (settings header, slow line) is described in FuzzInput.h.

#include "FuzzApplication.h"
#include "FuzzInput.h"
#include "ReceivePathChecker.h"
#include "link/FrameReceiver.h"
#include "model/StationModel.h"
#include "supervision/ChannelSettings.h"
#include "supervision/ChannelSupervisor.h"
#include "support/FakeSerialPort.h"

#include <QCoreApplication>
#include <cstdint>

namespace {

// The receive path of one input, wired as the main window wires it: the settings made
// at start-up and then set as the operator's adjusters set them, the port opened as
// START opens it.
struct ReceivePath {
    StationModel model;
    FakeSerialPort port;
    ChannelSettings settings{model};
    ChannelSupervisor supervisor{model, port};
    long logged = 0;
    long passes = 0;
    FrameReceiver receiver{model, port,
                           FrameReceiver::Steps{[this] { ++logged; },
                                                [this] {
                                                    ++passes;
                                                    supervisor.supervise();
                                                }}};

    explicit ReceivePath(const std::array<FuzzInput::ChannelSettings, 8>& channels) {
        settings.setDefaults();
        for (int chan = 0; chan < 8; ++chan) {
            const FuzzInput::ChannelSettings& given = channels[size_t(chan)];
            settings.setLimit(2 * chan, std::int16_t(given.low));
            settings.setLimit(2 * chan + 1, std::int16_t(given.high));
            settings.setSetPoint(chan, std::int16_t(given.setPoint));
        }
        QObject::connect(&port, &SerialPort::OnComm, &port, [this] { receiver.takeCharacter(); });
        port.setInputLen(1);
        port.setPortOpen(true);
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    startFuzzApplication<QCoreApplication>((*argv)[0]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const FuzzInput input = FuzzInput::parse(data, size);
    ReceivePath path(input.settings);

    ReceivePathChecker checker(
        {&path.model, &path.supervisor, &path.port, [&path] { return path.logged; }}, input);
    QObject::connect(&path.port, &SerialPort::OnComm, &path.port,
                     [&checker] { checker.afterNotification(); });

    path.port.receive(input.stream);
    checker.finish();
    checker.require(path.passes == input.stream.size(), "one pass per received character");
    return 0;
}
