#include "remote/Payloads.h"

#include "store/RecordText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace {

QJsonValue number(const sqlite::Value& value) {
    if (const auto* real = std::get_if<double>(&value))
        return std::isfinite(*real) ? QJsonValue(*real) : QJsonValue();
    if (const auto* integer = std::get_if<std::int64_t>(&value))
        return QJsonValue(double(*integer));
    return {};
}

QJsonValue serialNumber(const sqlite::Value& value) {
    const QString text = storedText(value);
    bool digits = !text.isEmpty();
    for (const QChar c : text)
        digits = digits && c >= u'0' && c <= u'9';
    if (digits) {
        bool fits = false;
        const qint64 serial = text.toLongLong(&fits);
        if (fits)
            return QJsonValue(serial);
    }
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// The record's time to the millisecond, at the UTC offset it was stored with. A record
// from before the milliseconds were kept has its stored second, and as many milliseconds
// as there are records of the same second before it: its time is the same however often
// it is sent, and differs from theirs.
QJsonValue recordTime(const BacklogRecord& record) {
    const QDateTime stored = parseStoredDateTime(storedText(record.timeAndDate));
    if (const auto* timeMs = std::get_if<std::int64_t>(&record.timeMs))
        return payloadTime(QDateTime::fromMSecsSinceEpoch(
            *timeMs, Qt::OffsetFromUTC, stored.isValid() ? stored.offsetFromUtc() : 0));
    return stored.isValid() ? QJsonValue(payloadTime(stored.addMSecs(record.sameSecondBefore)))
                            : QJsonValue();
}

QString lampText(Lamp lamp) {
    return lamp == Lamp::OutOfBand ? QStringLiteral("red") : QStringLiteral("green");
}

QJsonValue heaterText(Heater heater) {
    switch (heater) {
    case Heater::On:
        return QStringLiteral("on");
    case Heater::Off:
        return QStringLiteral("off");
    case Heater::None:
        break;
    }
    return {};
}

QString portText(PortState state) {
    switch (state) {
    case PortState::Open:
        return QStringLiteral("open");
    case PortState::Reconnecting:
        return QStringLiteral("reconnecting");
    case PortState::Closed:
        break;
    }
    return QStringLiteral("closed");
}

} // namespace

QString payloadTime(const QDateTime& time) {
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QByteArray recordPayload(const QString& station, const BacklogRecord& record) {
    QJsonArray temps;
    for (const sqlite::Value& temp : record.temps)
        temps.append(number(temp));
    const QJsonObject payload{{QStringLiteral("station"), station},
                              {QStringLiteral("sr_no"), serialNumber(record.srNo)},
                              {QStringLiteral("time"), recordTime(record)},
                              {QStringLiteral("temps"), temps}};
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

QByteArray statePayload(const QString& station, const StationSnapshot& snapshot,
                        const QDateTime& time, const ChannelNames& names) {
    QJsonArray channels;
    for (std::size_t i = 0; i < snapshot.channels.size(); ++i) {
        const ChannelState& c = snapshot.channels[i];
        QJsonObject channel{
            {QStringLiteral("channel"), int(i) + 1},
            {QStringLiteral("value"), c.value},
            {QStringLiteral("reading"), c.received ? QJsonValue(c.reading) : QJsonValue()},
            {QStringLiteral("low"), c.low},
            {QStringLiteral("high"), c.high},
            {QStringLiteral("set_point"), c.setPoint},
            {QStringLiteral("lamp"), lampText(c.lamp)},
            {QStringLiteral("heater"), heaterText(c.heater)},
        };
        if (names.named(int(i)))
            channel.insert(QStringLiteral("name"), names.names[i]);
        channels.append(channel);
    }
    QJsonObject payload{
        {QStringLiteral("station"), station},
        {QStringLiteral("time"), payloadTime(time)},
        {QStringLiteral("port"), QJsonObject{{QStringLiteral("number"), snapshot.portNumber},
                                             {QStringLiteral("state"), portText(snapshot.port)}}},
        {QStringLiteral("channels"), channels},
    };
    if (!names.unit.isEmpty())
        payload.insert(QStringLiteral("unit"), names.unit);
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

QByteArray discoveryTopic(const RemoteSettings& settings, int chan) {
    return "homeassistant/sensor/" + settings.station.toUtf8() + "_temp" +
           QByteArray::number(chan + 1) + "/config";
}

QByteArray discoveryPayload(const RemoteSettings& settings, int chan) {
    const QString id = QStringLiteral("calvenor_%1").arg(settings.station);
    const QString unit = settings.names.unit;
    // Home Assistant takes a temperature in °C, °F or K; the board's readings are degrees
    // Celsius unless the unit says otherwise, and another unit is a plain measurement.
    static const QStringList temperatureUnits{QStringLiteral("°C"), QStringLiteral("°F"),
                                              QStringLiteral("K")};
    QJsonObject payload{
        {QStringLiteral("name"), settings.names.caption(chan)},
        {QStringLiteral("unique_id"), QStringLiteral("%1_temp%2").arg(id).arg(chan + 1)},
        {QStringLiteral("state_topic"), QString::fromUtf8(settings.topic("state"))},
        {QStringLiteral("value_template"),
         QStringLiteral("{{ value_json.channels[%1].reading }}").arg(chan)},
        {QStringLiteral("state_class"), QStringLiteral("measurement")},
        {QStringLiteral("unit_of_measurement"), unit.isEmpty() ? QStringLiteral("°C") : unit},
        {QStringLiteral("availability_topic"), QString::fromUtf8(settings.topic("status"))},
        {QStringLiteral("payload_available"), QStringLiteral("online")},
        {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
        {QStringLiteral("device"),
         QJsonObject{
             {QStringLiteral("identifiers"), QJsonArray{id}},
             {QStringLiteral("name"), QStringLiteral("Calvenor %1").arg(settings.station)},
             {QStringLiteral("manufacturer"), QStringLiteral("Calvenor")},
             {QStringLiteral("model"), QStringLiteral("Eight-channel temperature station")}}},
        {QStringLiteral("origin"),
         QJsonObject{{QStringLiteral("name"), QStringLiteral("Calvenor")}}},
    };
    if (unit.isEmpty() || temperatureUnits.contains(unit))
        payload.insert(QStringLiteral("device_class"), QStringLiteral("temperature"));
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}
