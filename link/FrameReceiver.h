#pragma once

#include "protocol/FramePace.h"

#include <functional>

class SerialPort;
class StationModel;

// The receive handler: one call of takeCharacter() per notification of the serial port.
// It shows each completed value in the model, as its channel's reading, has a complete
// frame logged, runs the alarm and heater pass after every character and, last, looks
// for the frame start. Its frame state is the model's. It tells the port how many
// characters the frame in progress still needs, so that a streaming line is read when
// the frame has come.
class FrameReceiver {
public:
    // The steps that other subsystems own, run from inside the notification.
    struct Steps {
        std::function<void()> logFrame;
        std::function<void()> superviseChannels;
    };

    FrameReceiver(StationModel& model, SerialPort& port, Steps steps);

    void takeCharacter();
    // The line went away: characters were lost with it, so a frame in progress could only
    // be finished with another frame's values in the wrong channels. It is dropped.
    // (STOP, by contrast, leaves the frame to continue after the next START.)
    void lineLost();

private:
    StationModel& model_;
    SerialPort& port_;
    Steps steps_;
    FramePace pace_;
};
