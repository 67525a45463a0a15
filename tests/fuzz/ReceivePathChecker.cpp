#include "ReceivePathChecker.h"

#include "link/FakeSerialPort.h"
#include "protocol/FrameAssembler.h"
#include "link/FrameReceiver.h"
#include "link/TextField.h"
#include "supervision/AlarmLamp.h"
#include "supervision/ChannelSupervisor.h"
#include "protocol/NumericValue.h"
#include "supervision/PictureBox.h"

#include <QLabel>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

QByteArray shown(const QString& text) {
    return text.toUtf8().toPercentEncoding(" ,.+-");
}

} // namespace

ReceivePathChecker::ReceivePathChecker(Observed observed, const FuzzInput& input)
    : o_(std::move(observed))
    , input_(input) {
    o_.port->holdOutput(input.slowLine);
    indicatorShows_.fill(o_.hof);
}

void ReceivePathChecker::require(bool holds, const char* invariant) const {
    if (holds)
        return;
    const qsizetype at = taken_ - 1;
    std::fprintf(stderr, "receive path invariant broken: %s\n", invariant);
    if (at >= 0 && at < input_.stream.size())
        std::fprintf(stderr, "  at character %lld of %lld, 0x%02x\n", static_cast<long long>(at),
                     static_cast<long long>(input_.stream.size()),
                     static_cast<unsigned char>(input_.stream[at]));
    std::fprintf(stderr, "  reference: in frame %d, values done %d, value \"%s\", frames %ld\n",
                 int(reference_.inFrame()), reference_.valuesDone(),
                 shown(reference_.value()).constData(), reference_.framesCompleted());
    std::fprintf(stderr, "  station: frameOn %d, valCount %d, Text2 \"%s\", records %ld\n",
                 int(o_.receiver->frameOn()), int(o_.receiver->valCount()),
                 shown(o_.Text2->text()).constData(), o_.loggedRecords());
    std::abort();
}

void ReceivePathChecker::afterNotification() {
    ++taken_;
    require(taken_ <= input_.stream.size(), "one notification per received character");
    if (reference_.take(input_.stream[taken_ - 1]))
        frames_.push_back(reference_.displays());
    checkReceiver();
    readDisplays();
    checkPass(ExpectedPass::of(readings_, input_.settings));
    if (input_.slowLine)
        o_.port->drainOutput(FuzzInput::slowLineDrain);
    queuedBeforePass_ = o_.port->outBufferCount();
}

void ReceivePathChecker::checkReceiver() {
    const FrameReceiver& r = *o_.receiver;
    require(r.frameOn() == 0 || r.frameOn() == 1, "frameOn is 0 or 1");
    require(r.valCount() >= 0 && r.valCount() <= 7, "valCount is 0 to 7 between notifications");
    require(r.frameOn() == int(reference_.inFrame()), "frameOn follows the frame");
    require(r.valCount() == reference_.valuesDone(), "valCount counts the frame's values");
    require(o_.Text2->text().size() <= FrameAssembler::valueLimit,
            "the value buffer stays within its bound");
    require(o_.Text2->text() == reference_.value(),
            "the value buffer holds the value's characters");
    require(o_.Text3->text() == reference_.lastCharacter(), "Text3 holds the last character");
    for (size_t chan = 0; chan < 8; ++chan)
        require(o_.Label1[chan]->text() == reference_.displays()[chan],
                "each display shows two spaces and its channel's last value");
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
    }
}

void ReceivePathChecker::checkPass(const ExpectedPass& pass) {
    for (size_t chan = 0; chan < 8; ++chan) {
        const QColor lamp = pass.inBand[chan] ? QColor::fromRgb(ChannelSupervisor::inBandColour)
                                              : QColor::fromRgb(ChannelSupervisor::outOfBandColour);
        require(o_.a1[chan]->fillColor() == lamp, "each lamp shows its reading against the band");
        if (pass.heater[chan] == ExpectedPass::Heater::On)
            indicatorShows_[chan] = o_.hon;
        else if (pass.heater[chan] == ExpectedPass::Heater::Off)
            indicatorShows_[chan] = o_.hof;
        require(o_.Image1[chan]->picture().cacheKey() ==
                    indicatorShows_[chan]->picture().cacheKey(),
                "each indicator shows the last heater decision");
    }

    const QByteArray written = o_.port->written();
    const QByteArrayView sent = QByteArrayView(written).sliced(writtenChecked_);
    writtenChecked_ = written.size();
    require(sent.size() <= lettersPerPass, "at most 8 command letters per received character");
    for (const char letter : sent)
        require(letter >= 'a' && letter <= 'p', "command letters are a to p");
    if (sent.isEmpty() && !pass.letters.isEmpty()) {
        require(queuedBeforePass_ > SerialPort::sendBufferSize - lettersPerPass,
                "a pass is held back only when its letters might not fit the send buffer");
        heldBack_ += quint64(pass.letters.size());
        require(o_.supervisor->heldBack() == heldBack_, "held back letters are counted");
    } else {
        require(sent == QByteArrayView(pass.letters),
                "a pass sends every channel's command, in channel order");
    }
    require(o_.port->outBufferCount() <= SerialPort::sendBufferSize,
            "the send buffer never holds more than it can");
}

void ReceivePathChecker::finish() const {
    require(taken_ == input_.stream.size(), "one notification per received character");
}
