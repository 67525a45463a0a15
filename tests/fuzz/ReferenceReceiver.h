#pragma once

#include <QString>
#include <QStringView>
#include <array>

// How the receiver reads the line, stated a second time as plainly as possible, to
// check the station against: "N" starts a frame once the character has been handled,
// "," ends a value, the eighth "," completes the frame, a value that would grow past
// the receiver's bound drops its frame, and everything outside a frame is ignored.
class ReferenceReceiver {
public:
    // Takes one received character; true when it completed a frame.
    bool take(char character);

    bool inFrame() const { return inFrame_; }
    int valuesDone() const { return valuesDone_; }
    // The characters of the value being received.
    const QString& value() const { return value_; }
    // The character taken last, or nothing when it completed a frame.
    QStringView lastCharacter() const { return QStringView(&last_, hasLast_ ? 1 : 0); }
    // What each reading display shows: two spaces and the channel's last value.
    const std::array<QString, 8>& displays() const { return displays_; }
    long framesCompleted() const { return frames_; }

private:
    bool inFrame_ = false;
    int valuesDone_ = 0;
    QString value_;
    QChar last_;
    bool hasLast_ = false;
    std::array<QString, 8> displays_;
    long frames_ = 0;
};
