#pragma once

#include "model/Reports.h"
#include "model/RetrySchedule.h"
#include "model/StationModel.h"
#include "remote/BrokerConnection.h"
#include "remote/RemoteSettings.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>
#include <optional>

class Publisher;

// "Log Data to Remote Terminal": while it is on, every record logged is published to an
// MQTT broker, and the station's state at most once a second, from a network thread of
// its own. On the user-interface thread it only reads the settings when it is turned on,
// passes on that a record was logged or the state changed, and tells the operator what
// failed and what works again.
//
// Topics, for the station named in the settings:
//   calvenor/<station>/record  QoS 1, one message per record, see recordPayload()
//   calvenor/<station>/state   QoS 0, retained, see statePayload()
//   calvenor/<station>/status  QoS 1, retained: "online", and "offline" (also the will)
//   calvenor/<station>/alarm   QoS 1, one message per alarm event stored for the broker
// and with [remote] discovery = homeassistant, at every connection, QoS 1, retained:
//   homeassistant/sensor/<station>_temp<n>/config, see discoveryPayload()
class RemoteLogging : public QObject {
    Q_OBJECT
public:
    // The settings are read from settingsPath, the records from storePath. unit: how long
    // a second of the publisher's retries and of the state's pace lasts (shorter in tests).
    RemoteLogging(StationModel& model, Reports& reports, QString settingsPath, QString storePath,
                  TimeUnit unit = {}, QObject* parent = nullptr);
    // Stops publishing, waiting a few seconds at most for a clean end.
    ~RemoteLogging() override;

    // Once the record file is open at start-up: closes what a station killed while
    // publishing left open, and turns publishing on when the settings say autostart.
    void startUp();

    // Turns publishing on (reading the settings; without usable ones the operator is
    // told why, and it stays off) or off.
    void setPublishing(bool on);
    bool publishing() const { return publishing_; }
    // Alarm events to publish were stored: they go out before the records waiting
    // (calvenor/<station>/alarm, QoS 1, see alarmPayload()).
    void noteAlarmsStored();

    // For tests: the publisher on its thread.
    Publisher& publisher() const { return *publisher_; }

signals:
    // Publishing went on or off other than by setPublishing(): the box follows.
    void publishingChanged(bool on);

private:
    bool markRange(bool open);
    void refuse(const QString& message);
    void warnAbout(const RemoteSettings& settings);
    void noteChange(StationModel::Changes what);
    void sendState();
    void onFailed(const BrokerFailure& failure);
    void onCaughtUp(qint64 sent);
    QString failureMessage(const BrokerFailure& failure) const;

    StationModel& model_;
    Reports& reports_;
    QString settingsPath_;
    QString storePath_;
    QThread thread_;
    Publisher* publisher_ = nullptr;
    bool publishing_ = false;
    QString broker_;
    int port_ = 0;
    QString station_;
    std::optional<BrokerFailure::Kind> lastFailure_;
    QTimer stateTimer_;
    bool stateChanged_ = false;
};
