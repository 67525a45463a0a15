#include "remote/AlarmPayload.h"

#include "remote/Payloads.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

QByteArray alarmPayload(const QString& station, const BacklogAlarm& alarm) {
    const auto local = [](std::int64_t ms) {
        return payloadTime(QDateTime::fromMSecsSinceEpoch(ms));
    };
    const QJsonObject message{
        {QStringLiteral("station"), station},
        {QStringLiteral("id"), QJsonValue(qint64(alarm.id))},
        {QStringLiteral("time"), local(alarm.atMs)},
        {QStringLiteral("since"), local(alarm.sinceMs)},
        {QStringLiteral("channel"), QJsonValue(qint64(alarm.channel))},
        {QStringLiteral("event"), alarm.kind},
        {QStringLiteral("limit"), alarm.limitName},
        {QStringLiteral("limit_value"), QJsonValue(qint64(alarm.limitValue))},
        {QStringLiteral("value"),
         std::isfinite(alarm.value) ? QJsonValue(alarm.value) : QJsonValue()},
    };
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}
