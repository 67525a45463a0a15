#pragma once

#include "alarms/AlarmEvent.h"

#include <QObject>
#include <QString>
#include <array>
#include <optional>

class Reports;

// Desktop notifications of the alarm events, through the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus. An alarm is urgent (critical: the
// desktop keeps it until it is closed); the end of an alarm replaces the channel's alarm
// notification with a normal one, so the desktop shows at most one per channel (an event
// that comes while the channel's last one is still on its way waits for its answer, and
// of several such only the newest is shown). Calls never wait for the service: a missing bus or
// service is reported once per streak (Reports::Source::Notifications) and said when notifications
// work again.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* path = "/org/freedesktop/Notifications";
    // The action that asks for the alarm list.
    static constexpr const char* showAction = "default";

    explicit DesktopNotifier(Reports& reports, QObject* parent = nullptr);

    // The notifications offer "Show alarms" (only where a window can show them).
    void offerShowing(bool offer) { offerShowing_ = offer; }

    void notify(const AlarmEvent& event);

signals:
    // The operator chose "Show alarms" on a notification.
    void showRequested();

private slots:
    void actionInvoked(uint id, const QString& action);

private:
    void send(const AlarmEvent& event);
    void failed(const QString& reason);

    Reports& reports_;
    bool offerShowing_ = false;
    bool listening_ = false;
    struct Channel {
        uint shown = 0; // the notification its last event is shown in, 0 for none
        bool sending = false;
        std::optional<AlarmEvent> next; // waits for the answer to the one being sent
    };
    std::array<Channel, 8> channels_{};
};
