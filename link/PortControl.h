#pragma once

class SerialPort;
class StationModel;

// Port start and stop: opens the serial port chosen in the model with the line settings,
// closes it, and keeps the model's port state (Closed or Open) in step. The main window
// shows that state: START and the selector enabled while closed, STOP while open.
class PortControl {
public:
    PortControl(StationModel& model, SerialPort& port);

    // Throws PortFailure when the port does not open; the state then stays Closed.
    void start();
    void stop();
    // The window is closing: an open port is closed.
    void closeForExit();
    // The port went away while open: the state returns to Closed, as STOP leaves it.
    void portLost();

private:
    StationModel& model_;
    SerialPort& port_;
};
