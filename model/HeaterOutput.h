#pragma once

#include <QtGlobal>

// Where the alarm and heater pass sends its heater command letters: the serial line to
// the board, which implements it.
class HeaterOutput {
public:
    // Queues the letters for sending, in order, in one write.
    virtual void queueLetters(const char* letters, qsizetype count) = 0;
    // How many more letters the send queue takes now; none, or less than none, when it
    // is full.
    virtual int roomLeft() const = 0;

protected:
    ~HeaterOutput() = default;
};
