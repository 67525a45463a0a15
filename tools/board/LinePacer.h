#pragma once

#include <cstdint>

// Paces characters at the speed of the serial line. A pseudo-terminal takes bytes as fast
// as they are written, whatever its baud rate, so the board holds them back itself:
// 9600 baud with 8 data bits, no parity and 1 stop bit carries 960 characters a second.
// Times are seconds on a steady clock.
class LinePacer {
public:
    static constexpr double lineSpeed = 960.0;

    // charactersPerSecond 0 lets every character go at once.
    explicit LinePacer(double charactersPerSecond = lineSpeed)
        : perSecond_(charactersPerSecond) {}

    // A line that stood idle saves no time up: the next character goes at now at the
    // earliest, not in a burst for the idle time.
    void resume(double now);
    // How many characters may go now.
    int64_t allowance(double now) const;
    void sent(int64_t characters);
    // Seconds until the next character may go; 0 when it may go now.
    double wait(double now) const;
    // How long a number of characters takes on the line.
    static double lineTime(int64_t characters) { return double(characters) / lineSpeed; }

private:
    double perSecond_;
    double next_ = 0.0; // when the next character may go
};
