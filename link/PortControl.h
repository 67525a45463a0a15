#pragma once

#include "link/Reconnector.h"
#include "model/RetrySchedule.h"

class SerialPort;
class StationModel;

// Port start and stop: opens the serial port chosen in the model with the line settings,
// closes it, and keeps the model's port state in step. The main window shows that state:
// START and the selector enabled while closed, STOP otherwise.
//
// A port that goes away while open is not given up: the state becomes Reconnecting and
// the same port is opened again on the reconnector's schedule until it opens (Open) or
// STOP gives up (Closed). Nothing is sent meanwhile: the port is closed.
class PortControl {
public:
    // unit: how long a second of the reconnector's schedule lasts (shorter in tests).
    PortControl(StationModel& model, SerialPort& port, TimeUnit unit = {});

    // Throws PortFailure when the port does not open; the state then stays Closed.
    void start();
    // Closes the port, or gives up reopening a lost one.
    void stop();
    // The window is closing: an open port is closed, and a lost one no longer awaited.
    void closeForExit();
    // The port went away while open: it is opened again by itself.
    void portLost();

    // Raises reconnected() when a lost port is open again.
    const Reconnector& reconnector() const { return reconnector_; }

private:
    bool reopen();

    StationModel& model_;
    SerialPort& port_;
    Reconnector reconnector_;
};
