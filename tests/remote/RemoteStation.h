#pragma once

#include "RecordingReports.h"
#include "model/RetrySchedule.h"
#include "model/StationModel.h"
#include "remote/RemoteLogging.h"
#include "store/LogStore.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <memory>

// The parts of a station that remote logging works with, for the tests: a real record
// file that the test logs records into (each announced on the model, as the record log
// announces them), the station model, the reports, and remote logging itself, with the
// settings file and the box Check1 it drives. Its seconds of retries and of the state's
// pace last `unit`.
class RemoteStation {
public:
    // A second of the publisher's retries lasts 10 ms: a test goes through a minute of
    // retries in well under a second.
    static constexpr TimeUnit quick{std::chrono::milliseconds(10)};

    explicit RemoteStation(const QString& folder, TimeUnit unit = quick);
    ~RemoteStation();

    QString storePath() const { return folder_ + QStringLiteral("/brel.mdb"); }
    QString settingsPath() const { return folder_ + QStringLiteral("/calvenor.ini"); }

    // calvenor.ini, with these permissions.
    void writeSettings(const QByteArray& text,
                       QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                              QFileDevice::WriteOwner);
    // [remote] for a broker on this machine.
    static QByteArray remoteSection(int port, const QByteArray& extra = {},
                                    const QByteArray& scheme = "mqtt",
                                    const QByteArray& host = "127.0.0.1");

    // Remote logging as the window makes it at start-up.
    void startUp();
    // The program ends: remote logging goes with it, as it goes when the window closes.
    void end();
    // The program ends and starts again on its record file, numbering on from its records.
    void restart();
    // The operator ticks or unticks the box.
    void tick(bool on);
    bool box() const { return box_; }

    // Logs a record as the record log does: stored, then announced; at the clock's time,
    // or at `at`.
    LoggedRecord log(const QDateTime& at = {});
    void log(int records, const QDateTime& at = {});
    // Delete all, as the record log does it.
    void deleteAll();

    std::vector<StoredRecord> stored() const { return store_->readAll(); }
    std::int64_t pending() const;

    StationModel model;
    RecordingReports reports;
    std::unique_ptr<RemoteLogging> remote;
    const TimeUnit unit;

private:
    QString folder_;
    std::shared_ptr<LogStore> store_;
    std::shared_ptr<LogRecordset> records_;
    bool box_ = false;
};
