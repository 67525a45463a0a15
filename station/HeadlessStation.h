#pragma once

#include "model/StationReports.h"

#include <QObject>
#include <QString>
#include <optional>

class QSocketNotifier;
class Station;

// The station run with no display, as a service: the port, the channels' limits and set
// points from section [station] of the settings file (with [channels] keep = true, the
// values kept from the last run where [station] gives none), and remote logging and the Modbus
// server as their autostart says. Reports are lines on standard error with the priority
// the system journal reads ("<3>calvenor: ..." for a failure, "<5>" for news). SIGTERM and
// SIGINT end it cleanly (the port closed, the record file closed); SIGHUP reads the
// settings file again. With section [alarms], each alarm event is a line too ("<4>" for an
// alarm, "<5>" for its end).
class HeadlessStation : public QObject, public ReportSink {
    Q_OBJECT
public:
    // Priorities of the system journal (syslog's).
    static constexpr int failurePriority = 3; // err
    static constexpr int newsPriority = 5;    // notice
    static constexpr int alarmPriority = 4;   // warning: an alarm begins; its end is news

    explicit HeadlessStation(Station& station, QObject* parent = nullptr);
    ~HeadlessStation() override;

    // Opens the record file (waiting while another program keeps it locked), applies the
    // settings and opens the port, trying again while it cannot. Returns the exit status
    // when the station cannot run.
    std::optional<int> start();
    // Reads the settings file again and applies what changed.
    void reload();
    // Closes the port, ends publishing and the Modbus server, and ends the event loop with
    // the given status.
    void end(int status);

    // The signal a service manager sends: written from the signal handler, read here.
    static void signalArrived(int number);

    void show(Reports::Source source, Kind kind, const QString& message) override;
    void showFatal(Reports::Source source, const QString& message) override;

private:
    void applyStationSettings(bool reopenPort);
    void startFeatures();
    void takeSignals();

    Station& station_;
    QSocketNotifier* signals_ = nullptr;
    QString device_; // the device of the port when the settings were last applied
    int portNumber_ = 0;
};
