#include "link/PortControl.h"

#include "link/SerialPort.h"
#include "model/StationModel.h"
#include "protocol/Protocol.h"

PortControl::PortControl(StationModel& model, SerialPort& port, TimeUnit unit)
    : model_(model)
    , port_(port)
    , reconnector_([this] { return reopen(); }, unit) {}

void PortControl::start() {
    port_.setCommPort(model_.portNumber());
    port_.setSettings(QLatin1String(protocol::lineSettings));
    port_.setInputLen(1);
    port_.setPortOpen(true);
    model_.setPort(PortState::Open);
}

void PortControl::stop() {
    reconnector_.stop();
    model_.setPort(PortState::Closed);
    port_.setPortOpen(false);
}

void PortControl::closeForExit() {
    reconnector_.stop();
    if (port_.portOpen())
        port_.setPortOpen(false);
}

void PortControl::portLost() {
    model_.setPort(PortState::Reconnecting);
    reconnector_.start();
}

// The port keeps the number and line settings START gave it.
bool PortControl::reopen() {
    try {
        port_.setPortOpen(true);
    } catch (const PortFailure&) {
        return false;
    }
    // A device that fails as soon as it is opened is lost again, not open.
    if (!port_.portOpen())
        return false;
    model_.setPort(PortState::Open);
    return true;
}
