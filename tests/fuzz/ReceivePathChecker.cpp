/*
 * Checks the receive path after every character against an independent reference, and aborts at
 * the first difference. The constructor checks the starting state and notes what the port has
 * written so far. After each character, afterNotification feeds the same character to the
 * reference, then compares the assembler, the readings and the pass of lamps, heaters and command
 * letters, in that order. The running totals it keeps make each check cover only what the last
 * character caused, so it must be called exactly once per character, with finish at the end.
 */
#include "ReceivePathChecker.h"

#include "protocol/FrameAssembler.h"
#include "protocol/NumericValue.h"
#include "supervision/ChannelSupervisor.h"
#include "support/FakeSerialPort.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

QByteArray shown(const QString& text) {
    // Control and non-ASCII bytes come out as %XX, so a newline in a value prints as %0A and the
    // report stays on its line.
    return text.toUtf8().toPercentEncoding(" ,.+-");
}

} // namespace

ReceivePathChecker::ReceivePathChecker(Observed observed, const FuzzInput& input)
    : o_(std::move(observed))
    , input_(input) {
    o_.port->holdOutput(input.slowLine);
    // Output from before this point is not counted against the first pass.
    writtenChecked_ = o_.port->written().size();
    writesChecked_ = o_.port->writeCount();
    heaters_.fill(Heater::Off);
    for (int chan = 0; chan < 8; ++chan) {
        const ChannelState& channel = o_.model->channel(chan);
        const FuzzInput::ChannelSettings& given = input_.settings[size_t(chan)];
        require(channel.low == given.low && channel.high == given.high &&
                    channel.setPoint == given.setPoint,
                "the model holds the operator's limits and set points");
        require(!channel.received && channel.lamp == Lamp::Start && channel.heater == Heater::Off,
                "before the first character no value is shown, the lamps show their start "
                "colour and the heaters off");
    }
}

void ReceivePathChecker::fail(const char* invariant) const {
    // taken_ already counts the character being checked, so its index is one less. It is -1 when
    // the starting state fails, and then no character is printed.
    const qsizetype at = taken_ - 1;
    std::fprintf(stderr, "receive path invariant broken: %s\n", invariant);
    if (at >= 0 && at < input_.stream.size())
        std::fprintf(stderr, "  at character %lld of %lld, 0x%02x\n", static_cast<long long>(at),
                     static_cast<long long>(input_.stream.size()),
                     static_cast<unsigned char>(input_.stream[at]));
    std::fprintf(stderr, "  reference: in frame %d, values done %d, value \"%s\", frames %ld\n",
                 int(reference_.inFrame()), reference_.valuesDone(),
                 shown(reference_.value()).constData(), reference_.framesCompleted());
    const FrameAssembler& frame = o_.model->frame();
    std::fprintf(stderr, "  model: frameOn %d, valCount %d, buffer \"%s\", records %ld\n",
                 int(frame.frameOn()), int(frame.valCount()),
                 shown(frame.buffer().toString()).constData(), o_.loggedRecords());
    // The abort makes the fuzzer stop and keep the input that caused it.
    std::abort();
}

bool ReceivePathChecker::afterNotification() {
    // Counted before any check, so that a failure reports this character.
    ++taken_;
    require(taken_ <= input_.stream.size(), "one notification per received character");
    const bool completed = reference_.take(input_.stream[taken_ - 1]);
    // Keeps all eight texts as they stood when the frame completed, before later characters change
    // them.
    if (completed)
        frames_.push_back(reference_.displays());
    checkReceiver();
    readDisplays();
    // Runs after readDisplays, because the expected pass is worked out from the readings refreshed
    // there.
    checkPass(ExpectedPass::of(readings_, input_.settings));
    if (input_.slowLine)
        o_.port->drainOutput(FuzzInput::slowLineDrain);
    // Measured after the drain, this is the fill the next pass will meet. A slow line loses 7
    // letters while a full pass adds 8, so the queue can grow by one per character.
    queuedBeforePass_ = o_.port->outBufferCount();
    return completed;
}

void ReceivePathChecker::checkReceiver() {
    const FrameAssembler& frame = o_.model->frame();
    require(frame.frameOn() == 0 || frame.frameOn() == 1, "frameOn is 0 or 1");
    // The eighth value completes the frame and sets the count back, so 8 is not seen between
    // notifications.
    require(frame.valCount() >= 0 && frame.valCount() <= 7,
            "valCount is 0 to 7 between notifications");
    require(frame.frameOn() == int(reference_.inFrame()), "frameOn follows the frame");
    require(frame.valCount() == reference_.valuesDone(), "valCount counts the frame's values");
    require(frame.buffer().size() <= FrameAssembler::valueLimit,
            "the value buffer stays within its bound");
    require(frame.buffer() == reference_.value(), "the value buffer holds the value's characters");
    require(frame.lastCharacter() == reference_.lastCharacter(),
            "the last character is the one taken, or nothing when it completed a frame");
    for (int chan = 0; chan < 8; ++chan) {
        const ChannelState& channel = o_.model->channel(chan);
        const QString& display = reference_.displays()[size_t(chan)];
        require(channel.received == !display.isEmpty(),
                "a channel has a value once one of its values completed");
        // The display text starts with two characters that the model's value lacks: "  25" against
        // "25". An empty display is excluded first, as it has nothing to skip.
        require(!channel.received || QStringView(display).sliced(2) == channel.value,
                "each channel holds its last value as received");
    }
    require(o_.loggedRecords() == reference_.framesCompleted(),
            "one logged record per completed frame");
}

// A display changes only when its channel's value completes, so each text is read once.
void ReceivePathChecker::readDisplays() {
    for (size_t chan = 0; chan < 8; ++chan) {
        const QString& text = reference_.displays()[chan];
        if (text != readingTexts_[chan]) {
            readingTexts_[chan] = text;
            readings_[chan] = numericValue(text);
        }
        require(o_.model->channel(int(chan)).reading == readings_[chan],
                "each channel's reading is the number its display shows");
    }
}

void ReceivePathChecker::checkPass(const ExpectedPass& pass) {
    for (size_t chan = 0; chan < 8; ++chan) {
        const ChannelState& channel = o_.model->channel(int(chan));
        require(channel.lamp == (pass.inBand[chan] ? Lamp::InBand : Lamp::OutOfBand),
                "each lamp shows its reading against the band");
        // When the pass decides neither on nor off, the heater keeps its earlier state, so
        // heaters_ carries over from pass to pass.
        if (pass.heater[chan] == ExpectedPass::Heater::On)
            heaters_[chan] = Heater::On;
        else if (pass.heater[chan] == ExpectedPass::Heater::Off)
            heaters_[chan] = Heater::Off;
        require(channel.heater == heaters_[chan], "each heater shows the last heater decision");
    }

    const QByteArray written = o_.port->written();
    // The port's record grows over the whole run; only the part added since the last check belongs
    // to this pass.
    const QByteArrayView sent = QByteArrayView(written).sliced(writtenChecked_);
    writtenChecked_ = written.size();
    const int writes = o_.port->writeCount() - std::exchange(writesChecked_, o_.port->writeCount());
    require(sent.size() <= lettersPerPass, "at most 8 command letters per received character");
    require(writes == (sent.isEmpty() ? 0 : 1), "a pass's letters go out in one write");
    for (const char letter : sent)
        require(letter >= 'a' && letter <= 'p', "command letters are a to p");
    // Sending nothing though letters were due is accepted only if fewer than 8 places were free
    // before the pass. A pass is sent whole or not at all, so a partial one fails in the other
    // branch.
    if (sent.isEmpty() && !pass.letters().isEmpty()) {
        require(queuedBeforePass_ > SerialPort::sendBufferSize - lettersPerPass,
                "a pass is held back only when its letters might not fit the send buffer");
        // Counts letters, not passes: a held back pass with one channel at its set point adds 7.
        heldBack_ += quint64(pass.letters().size());
    } else {
        require(sent == pass.letters(), "a pass sends every channel's command, in channel order");
    }
    require(o_.supervisor->heldBack() == heldBack_, "held back letters are counted");
    require(o_.port->outBufferCount() <= SerialPort::sendBufferSize,
            "the send buffer never holds more than it can");
}

// Too many notifications already fail in afterNotification; this catches too few.
void ReceivePathChecker::finish() const {
    require(taken_ == input_.stream.size(), "one notification per received character");
}
