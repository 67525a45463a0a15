#include "alarms/DesktopNotifier.h"

#include "alarms/AlarmTexts.h"
#include "model/Reports.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDateTime>
#include <algorithm>
#include <utility>

namespace {

using Source = Reports::Source;

constexpr int callTimeoutMs = 5000;
// The notification spec's urgency levels.
constexpr uchar normalUrgency = 1;
constexpr uchar criticalUrgency = 2;

} // namespace

DesktopNotifier::DesktopNotifier(Reports& reports, QObject* parent)
    : QObject(parent)
    , reports_(reports) {}

void DesktopNotifier::failed(const QString& reason) {
    reports_.reportStreak(Source::Notifications,
                          QStringLiteral("The alarm cannot be shown as a desktop notification: "
                                         "%1.")
                              .arg(reason));
}

void DesktopNotifier::notify(const AlarmEvent& event) {
    Channel& channel = channels_.at(std::size_t(event.channel));
    if (channel.sending) {
        channel.next = event;
        return;
    }
    send(event);
}

void DesktopNotifier::send(const AlarmEvent& event) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        const QString why = bus.lastError().message();
        failed(why.isEmpty() ? QStringLiteral("there is no session bus") : why);
        return;
    }
    if (!listening_)
        listening_ = bus.connect(QString::fromLatin1(service), QString::fromLatin1(path),
                                 QString::fromLatin1(service), QStringLiteral("ActionInvoked"),
                                 this, SLOT(actionInvoked(uint, QString)));

    const bool alarm = event.kind == AlarmKind::Leaving;
    const int chan = event.channel;
    QString body =
        QStringLiteral("Reading %1 at %2")
            .arg(readingText(event.value),
                 QDateTime::fromMSecsSinceEpoch(event.atMs).toString(QStringLiteral("HH:mm:ss")));
    if (event.sinceMs != event.atMs)
        body += (alarm ? QStringLiteral(", outside since %1") : QStringLiteral(", back since %1"))
                    .arg(QDateTime::fromMSecsSinceEpoch(event.sinceMs)
                             .toString(QStringLiteral("HH:mm:ss")));
    QString summary = eventLine(event);
    summary.truncate(summary.lastIndexOf(QLatin1Char(':')));

    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                       QString::fromLatin1(service), QStringLiteral("Notify"));
    QStringList actions;
    if (offerShowing_)
        actions << QString::fromLatin1(showAction) << QStringLiteral("Show alarms");
    const QVariantMap hints{
        {QStringLiteral("urgency"), QVariant::fromValue(alarm ? criticalUrgency : normalUrgency)},
        {QStringLiteral("category"),
         alarm ? QStringLiteral("device.error") : QStringLiteral("device")},
        {QStringLiteral("desktop-entry"), QStringLiteral("calvenor")}};
    Channel& channel = channels_[std::size_t(chan)];
    call << QStringLiteral("Calvenor") << channel.shown << QStringLiteral("calvenor") << summary
         << body << actions << hints << -1;
    channel.sending = true;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, chan](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                Channel& answered = channels_[std::size_t(chan)];
                answered.sending = false;
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) {
                    failed(reply.error().message());
                } else {
                    answered.shown = reply.value();
                    reports_.recovered(Source::Notifications,
                                       QStringLiteral("Alarms are shown as desktop "
                                                      "notifications again."));
                }
                if (answered.next)
                    send(*std::exchange(answered.next, std::nullopt));
            });
}

void DesktopNotifier::actionInvoked(uint id, const QString& action) {
    if (id == 0 || action != QLatin1String(showAction))
        return;
    if (std::any_of(channels_.cbegin(), channels_.cend(),
                    [id](const Channel& channel) { return channel.shown == id; }))
        emit showRequested();
}
