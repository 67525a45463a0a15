#pragma once

#include "FuzzInput.h"
#include "ReferencePass.h"
#include "ReferenceReceiver.h"
#include "model/StationModel.h"

#include <QByteArray>
#include <array>
#include <functional>
#include <vector>

class ChannelSupervisor;
class FakeSerialPort;

// Follows the station through one fuzz input and checks its model after every receive
// notification against the reference model: the receiver's frame state, value buffer and
// last character, each channel's value, the lamps and heaters, the command letters sent,
// one write per pass, the bound of the send buffer and the letters held back, and one
// logged record per completed frame. A broken invariant prints what was expected and
// aborts, so the fuzzer keeps the input that broke it.
class ReceivePathChecker {
public:
    struct Observed {
        const StationModel* model = nullptr;
        const ChannelSupervisor* supervisor = nullptr;
        FakeSerialPort* port = nullptr;
        std::function<long()> loggedRecords; // records logged so far
    };

    // At most this many letters in one pass: one per channel.
    static constexpr int lettersPerPass = 8;

    // The operator's settings of the input must be in the model already.
    ReceivePathChecker(Observed observed, const FuzzInput& input);

    // Run after the station's own handling of each receive notification; true when its
    // character completed a frame.
    bool afterNotification();
    // After the whole stream has been received: one notification per character.
    void finish() const;

    const ReferenceReceiver& reference() const { return reference_; }
    // What the displays showed when each frame completed, in order: what was logged.
    const std::vector<std::array<QString, 8>>& completedFrames() const { return frames_; }
    qsizetype notifications() const { return taken_; }

    // Reports a broken invariant with the state around it, and aborts.
    void require(bool holds, const char* invariant) const {
        if (!holds) [[unlikely]]
            fail(invariant);
    }

private:
    [[noreturn]] void fail(const char* invariant) const;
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
    int writesChecked_ = 0;        // writes already checked
    int queuedBeforePass_ = 0;
    quint64 heldBack_ = 0;
    // The heater each channel shows: off from start-up, then the last decision.
    std::array<Heater, 8> heaters_{};
};
