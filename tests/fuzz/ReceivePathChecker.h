#pragma once

#include "FuzzInput.h"
#include "ReferencePass.h"
#include "ReferenceReceiver.h"

#include <QByteArray>
#include <array>
#include <functional>
#include <vector>

class AlarmLamp;
class ChannelSupervisor;
class FakeSerialPort;
class FrameReceiver;
class PictureBox;
class QLabel;
class TextField;

// Follows the station through one fuzz input and checks it after every receive
// notification against the reference model: the receiver's state and value buffer, the
// last character, the reading displays, the lamps and heater indicators, the command
// letters sent and the bound of the send buffer, and one logged record per completed
// frame. A broken invariant prints what was expected and aborts, so the fuzzer keeps the
// input that broke it.
class ReceivePathChecker {
public:
    struct Observed {
        const FrameReceiver* receiver = nullptr;
        const ChannelSupervisor* supervisor = nullptr;
        const TextField* Text2 = nullptr;
        const TextField* Text3 = nullptr;
        std::array<QLabel*, 8> Label1{};
        std::array<AlarmLamp*, 8> a1{};
        std::array<PictureBox*, 8> Image1{};
        const PictureBox* hof = nullptr;
        const PictureBox* hon = nullptr;
        FakeSerialPort* port = nullptr;
        std::function<long()> loggedRecords; // records logged so far
    };

    // At most this many letters in one pass: one per channel.
    static constexpr int lettersPerPass = 8;

    ReceivePathChecker(Observed observed, const FuzzInput& input);

    // Run after the station's own handling of each receive notification.
    void afterNotification();
    // After the whole stream has been received: one notification per character.
    void finish() const;

    const ReferenceReceiver& reference() const { return reference_; }
    // What the displays showed when each frame completed, in order: what was logged.
    const std::vector<std::array<QString, 8>>& completedFrames() const { return frames_; }

    // Reports a broken invariant with the state around it, and aborts.
    void require(bool holds, const char* invariant) const;

private:
    void checkReceiver();
    void readDisplays();
    void checkPass(const ExpectedPass& pass);

    Observed o_;
    const FuzzInput& input_;
    ReferenceReceiver reference_;
    std::vector<std::array<QString, 8>> frames_;
    std::array<QString, 8> readingTexts_; // the display texts that readings_ were read from
    std::array<double, 8> readings_{};
    qsizetype taken_ = 0;          // notifications so far, and the index of the next character
    qsizetype writtenChecked_ = 0; // letters already checked
    int queuedBeforePass_ = 0;
    quint64 heldBack_ = 0;
    std::array<const PictureBox*, 8> indicatorShows_{};
};
