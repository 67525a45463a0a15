#pragma once

#include "modbus/ModbusServer.h"
#include "modbus/ModbusSettings.h"

#include <QObject>
#include <cstdint>
#include <memory>

class Reports;
class StationModel;

// "Log into Labview": the station's live values for other systems, over Modbus TCP.
// While it runs, every change of the station model is published to the server, and a
// setting written by a client is set in the model on the user-interface thread, as if
// the operator had moved its adjuster. Failures go to Reports under Source::Modbus.
class ModbusService : public QObject {
    Q_OBJECT
public:
    ModbusService(StationModel& model, Reports& reports, const ModbusSettings& settings,
                  QObject* parent = nullptr);
    ~ModbusService() override;

    const ModbusSettings& settings() const { return settings_; }
    // For tests: how long a connection may idle or leave a request unfinished.
    void setLimits(const ModbusServer::Limits& limits) { limits_ = limits; }

    // Starts the server; when it cannot start, the operator is told why (one report naming
    // the address, the port and the reason) and false is returned. A server that lets
    // other machines write is warned about once it runs. Starting a running server does
    // nothing.
    bool start();
    // Stops the server and closes its connections.
    void stop();
    bool running() const { return server_ != nullptr; }
    // The port the running server listens on, 0 when stopped.
    std::uint16_t port() const { return server_ ? server_->port() : 0; }
    int connections() const { return server_ ? server_->connections() : 0; }

    // The warning for settings that let clients on other machines change the limits and
    // set points, or an empty text when only this machine can write (or nobody can).
    static QString writesWarning(const ModbusSettings& settings, std::uint16_t port);

private:
    void publish();
    void apply(const std::vector<registers::SettingWrite>& writes, std::uint64_t batch);

    StationModel& model_;
    Reports& reports_;
    ModbusSettings settings_;
    ModbusServer::Limits limits_;
    std::unique_ptr<ModbusServer> server_;
    std::uint64_t writesApplied_ = 0;
    std::uint64_t generation_ = 0; // one for each start, so a stopped server's writes are known
};
