#pragma once

#include "protocol/FrameAssembler.h"

#include <array>
#include <functional>

class QLabel;
class SerialPort;
class TextField;

// The receive handler of the main window: one call of MSComm1_OnComm per notification
// of the serial port. It shows each completed value in its channel's reading display,
// has a complete frame logged, runs the alarm and heater pass after every character
// and, last, looks for the frame start.
class FrameReceiver {
public:
    struct Controls {
        TextField* Text2 = nullptr;         // the value being assembled
        TextField* Text3 = nullptr;         // the last character taken
        std::array<QLabel*, 8> Label1 = {}; // reading displays, channel 0 to 7
    };
    // The steps that other subsystems own, run from inside the notification.
    struct Steps {
        std::function<void()> logFrame;
        std::function<void()> superviseChannels;
    };

    FrameReceiver(const Controls& controls, SerialPort& port, Steps steps);

    void MSComm1_OnComm();
    // The line went away: characters were lost with it, so a frame in progress could only
    // be finished with another frame's values in the wrong channels. It is dropped.
    // (STOP, by contrast, leaves the frame to continue after the next START.)
    void lineLost();

    int16_t frameOn() const { return frame_.frameOn(); }
    int16_t valCount() const { return frame_.valCount(); }

private:
    Controls c_;
    SerialPort& port_;
    Steps steps_;
    FrameAssembler frame_;
};
