#pragma once

#include "model/RetrySchedule.h"
#include "model/StationModel.h"
#include "model/StationReports.h"
#include "settings/ChannelsSettings.h"
#include "settings/SettingsFile.h"
#include "settings/StateFile.h"
#include "settings/StationFiles.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

class Alarms;
class ChannelSettings;
class ChannelSupervisor;
class FrameReceiver;
class KeptSettings;
class ModbusService;
class StoreCheck;
class PortControl;
class RecordLog;
class RemoteLogging;
class SerialPort;
class TransitionLog;
class TrendSummary;

// The station, whole and without a window: the model and every subsystem that works on
// it, built and wired here and nowhere else. The acquisition link (port control and its
// reconnection, the frame receiver), the channel supervision, the record log with what is
// kept beside it (the trend summary, the lamp and heater history), remote logging, the
// Modbus service, the alarms, and the settings they read. Its fronts, the main window or the
// station without a display, only call its steps and show its model and reports.
class Station : public QObject {
    Q_OBJECT
public:
    // The files are the record file and the settings and state files that go with it.
    // Every wait and retry of the station lasts its seconds of `unit` (shorter in tests).
    Station(SerialPort& port, const StationFiles& files, TimeUnit unit = {},
            QObject* parent = nullptr);
    // A record file of its own (tests, benchmarks): its settings and state beside it.
    Station(SerialPort& port, const QString& storePath, TimeUnit unit = {},
            QObject* parent = nullptr);
    ~Station() override;

    // A section of the settings file that a front reads, so that start-up does not take
    // its keys for mistakes.
    void knowSettings(const QString& section, const QStringList& keys);

    // The start-up steps, in the order the window's start-up runs them.
    // Opens the store and its record set (throws StoreLocked while another program keeps
    // it locked, StoreFailure when it cannot be opened) and tells what is wrong in the
    // settings file.
    void setFlex();
    // Shows every stored record in the grid.
    void fillGrid();
    // Low limits 7, high limits 40 and set points 25, every heater indicator off. With
    // [channels] keep = true, the limits and set points kept in the state file instead,
    // and every change kept from now on.
    void setChannelDefaults();
    // Modbus and remote logging start when their settings say autostart.
    void startFeatures();
    // Checks the record file for damage in the background; damage found is reported.
    void checkStore();
    // Reads the settings file again, tells what is wrong in it, gives the ports their
    // devices and the Modbus service its new settings (a running server is stopped; the
    // caller starts it again), and keeps the channels' settings or not as [channels] says.
    void reloadSettings();

    // START: opens the port; a failure is reported. Returns whether the port is open.
    bool start();
    // START, and while the port cannot be opened, trying again on the schedule of a lost
    // port until it opens or stop() gives up; says when it opens.
    void startAndAwait();
    // STOP: closes the port, or gives up reopening a lost one.
    void stop();
    // The program ends: an open port is closed, a lost one no longer awaited.
    void closeForExit();
    void setPortNumber(int number);
    // Index 2 * chan is the low limit of channel chan, 2 * chan + 1 its high limit.
    void setLimit(int index, std::int16_t value);
    void setSetPoint(int chan, std::int16_t value);
    std::int16_t limit(int index) const;
    // Deletes every record; a failure is reported.
    void delRec();
    // Runs the Modbus server or stops it; false when it cannot start (reported).
    bool setModbus(bool on);

    // The port's receive notification: one character through the receiver, the frame
    // logged when it completes one, and the alarm and heater pass.
    void MSComm1_OnComm();
    // Whether a receive notification has come since start-up.
    bool received() const { return received_; }

    StationModel& model() { return model_; }
    const StationModel& model() const { return model_; }
    StationReports& reports() { return reports_; }
    const StationFiles& files() const { return files_; }
    const SettingsFile& settings() const { return settings_; }
    // Section [channels] as last read: the channels' names and unit, and whether their
    // limits and set points are kept.
    const ChannelsSettings& channels() const { return channels_; }
    const ChannelNames& channelNames() const { return channels_.names; }
    KeptSettings& keptSettings() { return *kept_; }
    StateFile& state() { return state_; }
    SerialPort& port() { return port_; }
    RecordLog& recordLog() { return *recordLog_; }
    ModbusService& modbus() { return *modbus_; }
    RemoteLogging& remote() { return *remote_; }
    // The alarms, as section [alarms] asks for them (doing nothing without it).
    Alarms& alarms() { return *alarms_; }
    const ChannelSupervisor& supervisor() const { return *supervisor_; }
    // The summary of the open record file, or none when it could not be read.
    TrendSummary* trend() const { return summary_.get(); }

signals:
    // The store was opened (at start-up, and again after delete all): what reads the
    // summary follows it.
    void storeOpened();
    // The port was lost, or is back.
    void portChanged();
    // The Modbus server started other than through setModbus() (its autostart).
    void modbusChanged(bool running);

private:
    void wire();
    void followStore();
    void logFrame();
    void superviseChannels();
    void readSharedSettings();
    void tellAboutSettings();
    void applyAlarmSettings();

    SerialPort& port_;
    StationFiles files_;
    SettingsFile settings_;
    StateFile state_;
    SettingsFile::Known known_;
    ChannelsSettings channels_;
    QString portsProblem_;
    StationModel model_;
    StationReports reports_;
    // Built in this order and ended in the reverse: remote logging and the Modbus server
    // end before the record log and the model they read.
    std::unique_ptr<PortControl> portControl_;
    std::unique_ptr<ChannelSettings> channelSettings_;
    std::unique_ptr<ChannelSupervisor> supervisor_;
    std::unique_ptr<RecordLog> recordLog_;
    std::unique_ptr<TrendSummary> summary_;
    std::unique_ptr<TransitionLog> transitions_;
    std::unique_ptr<FrameReceiver> receiver_;
    std::unique_ptr<ModbusService> modbus_;
    std::unique_ptr<RemoteLogging> remote_;
    std::unique_ptr<Alarms> alarms_;
    std::unique_ptr<StoreCheck> check_;
    std::unique_ptr<KeptSettings> kept_;
    bool received_ = false;
    bool awaitingFirstOpen_ = false; // the port did not open at START and is tried again
};
