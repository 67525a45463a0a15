#pragma once

#include "protocol/Protocol.h"

#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>

// The frame state machine of the receiver, free of widgets: "N", then eight values
// each ended by ",". It counts separators and nothing else, so a damaged frame puts
// it back in step by itself at a later "N".
class FrameAssembler {
public:
    // A value longer than this abandons its frame, so a line that never sends its
    // separator cannot grow the buffer.
    static constexpr qsizetype valueLimit = qsizetype(protocol::valueLimit);
    static constexpr int16_t valuesPerFrame = protocol::channelCount;

    // What one character did to the frame.
    struct Step {
        int16_t completedValue = -1; // index of the value its separator completed, or -1
        QString value;               // the text of that value, exactly as received
        bool appended = false;       // the character went into the value buffer
        bool frameComplete = false;  // the eighth value is done and the state was reset
        bool abandoned = false;      // the value grew past its limit and the frame was dropped
    };

    // Takes the character of one receive notification (it may be empty). Call
    // checkFrameStart() afterwards, once the alarm and heater pass has run.
    Step take(const QString& character);
    // "N" as the last character starts a frame; on the character that completed a frame
    // the last character is already empty, so it never matches there.
    void checkFrameStart();
    // Drops the frame in progress, if any: what follows is waited for from the next "N".
    void abandonFrame();

    int16_t frameOn() const { return frameOn_; }
    int16_t valCount() const { return valCount_; }
    QStringView buffer() const { return QStringView(buffer_.data(), bufferSize_); }
    const QString& lastCharacter() const { return last_; }

private:
    int16_t frameOn_ = 0;
    int16_t valCount_ = 0;
    // The value so far: room for the longest, so that a character costs no allocation.
    std::array<QChar, valueLimit> buffer_{};
    qsizetype bufferSize_ = 0;
    QString last_;
};
