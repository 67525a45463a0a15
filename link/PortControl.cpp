#include "link/PortControl.h"

#include "link/SerialPort.h"
#include "protocol/Protocol.h"
#include "station/StationModel.h"

PortControl::PortControl(StationModel& model, SerialPort& port)
    : model_(model)
    , port_(port) {}

void PortControl::start() {
    port_.setCommPort(model_.portNumber());
    port_.setSettings(QLatin1String(protocol::lineSettings));
    port_.setInputLen(1);
    port_.setPortOpen(true);
    model_.setPort(PortState::Open);
}

void PortControl::stop() {
    model_.setPort(PortState::Closed);
    port_.setPortOpen(false);
}

void PortControl::closeForExit() {
    if (port_.portOpen())
        port_.setPortOpen(false);
}

void PortControl::portLost() {
    model_.setPort(PortState::Closed);
}
