#include "remote/Payloads.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <cmath>

Q_DECLARE_METATYPE(sqlite::Value)

// The JSON the consumers read.
class PayloadsTest : public QObject {
    Q_OBJECT
private slots:
    void recordAsStored();
    void fieldsThatHoldNoNumber();
    void stateOfTheWindow();
    void stateNamesTheChannelsNamed();
    void discoveryTakesTheUnit_data();
    void discoveryTakesTheUnit();
    void timesCarryTheirOffset();
    void recordTimes_data();
    void recordTimes();
};

void PayloadsTest::recordAsStored() {
    BacklogRecord record;
    record.position = {1, 99};
    record.srNo = QStringLiteral("12");
    record.timeAndDate = QStringLiteral("2026-12-22 13:45:10+01:00");
    record.temps = {23.5, -4.0, 0.1, 100.25, std::int64_t(7), 0.0, 1e-3, 1234567.5};
    const QByteArray payload = recordPayload(QStringLiteral("lab-1"), record);
    QCOMPARE(payload,
             QByteArray("{\"sr_no\":12,\"station\":\"lab-1\",\"temps\":[23.5,-4,0.1,100.25,"
                        "7,0,0.001,1234567.5],\"time\":\"2026-12-22T13:45:10.000+01:00\"}"));
}

void PayloadsTest::fieldsThatHoldNoNumber() {
    BacklogRecord record;
    record.srNo = QStringLiteral("A7");
    record.timeAndDate = QStringLiteral("yesterday");
    record.temps = {
        std::monostate{}, QStringLiteral("n/a"), std::nan(""), HUGE_VAL, 1.0, 2.0, 3.0, 4.0};
    const QJsonObject payload =
        QJsonDocument::fromJson(recordPayload(QStringLiteral("x"), record)).object();
    QCOMPARE(payload.value(QStringLiteral("sr_no")).toString(), QStringLiteral("A7"));
    QVERIFY(payload.value(QStringLiteral("time")).isNull());
    const QJsonArray temps = payload.value(QStringLiteral("temps")).toArray();
    QCOMPARE(temps.size(), 8);
    for (int k = 0; k < 4; ++k)
        QVERIFY2(temps[k].isNull(), qPrintable(QString::number(k)));
    QCOMPARE(temps[4].toDouble(), 1.0);
}

void PayloadsTest::stateOfTheWindow() {
    StationSnapshot snapshot;
    snapshot.port = PortState::Open;
    snapshot.portNumber = 3;
    for (std::size_t i = 0; i < snapshot.channels.size(); ++i) {
        ChannelState& c = snapshot.channels[i];
        c.low = 7;
        c.high = 40;
        c.setPoint = std::int16_t(20 + i);
        c.heater = i % 2 ? Heater::On : Heater::Off;
        c.lamp = i == 2 ? Lamp::OutOfBand : Lamp::InBand;
    }
    snapshot.channels[0].received = true;
    snapshot.channels[0].value = QStringLiteral("23.5");
    snapshot.channels[0].reading = 23.5;
    // An empty value received is read as 0.
    snapshot.channels[4].received = true;
    const QDateTime time(QDate(2026, 3, 1), QTime(8, 0, 1, 250), Qt::OffsetFromUTC, 3600);
    const QJsonObject state =
        QJsonDocument::fromJson(statePayload(QStringLiteral("lab-1"), snapshot, time)).object();
    QCOMPARE(state.value(QStringLiteral("station")).toString(), QStringLiteral("lab-1"));
    QCOMPARE(state.value(QStringLiteral("time")).toString(),
             QStringLiteral("2026-03-01T08:00:01.250+01:00"));
    const QJsonObject port = state.value(QStringLiteral("port")).toObject();
    QCOMPARE(port.value(QStringLiteral("number")).toInt(), 3);
    QCOMPARE(port.value(QStringLiteral("state")).toString(), QStringLiteral("open"));
    const QJsonArray channels = state.value(QStringLiteral("channels")).toArray();
    QCOMPARE(channels.size(), 8);
    const QJsonObject first = channels[0].toObject();
    QCOMPARE(first.value(QStringLiteral("channel")).toInt(), 1);
    QCOMPARE(first.value(QStringLiteral("value")).toString(), QStringLiteral("23.5"));
    QCOMPARE(first.value(QStringLiteral("reading")).toDouble(), 23.5);
    QCOMPARE(first.value(QStringLiteral("heater")).toString(), QStringLiteral("off"));
    const QJsonObject second = channels[1].toObject();
    QVERIFY(second.value(QStringLiteral("reading")).isNull());
    QCOMPARE(second.value(QStringLiteral("value")).toString(), QString());
    QCOMPARE(second.value(QStringLiteral("heater")).toString(), QStringLiteral("on"));
    QCOMPARE(channels[2].toObject().value(QStringLiteral("lamp")).toString(),
             QStringLiteral("red"));
    QCOMPARE(channels[3].toObject().value(QStringLiteral("lamp")).toString(),
             QStringLiteral("green"));
    QCOMPARE(channels[4].toObject().value(QStringLiteral("reading")).toDouble(), 0.0);
    QVERIFY(!channels[4].toObject().value(QStringLiteral("reading")).isNull());
    QCOMPARE(channels[7].toObject().value(QStringLiteral("set_point")).toInt(), 27);
    QCOMPARE(channels[7].toObject().value(QStringLiteral("low")).toInt(), 7);
    QCOMPARE(channels[7].toObject().value(QStringLiteral("high")).toInt(), 40);
}

// The names and the unit are added where given, and nothing else changes: a consumer of
// the state before sees the same keys.
void PayloadsTest::stateNamesTheChannelsNamed() {
    StationSnapshot snapshot;
    const QDateTime time(QDate(2026, 3, 1), QTime(8, 0), Qt::OffsetFromUTC, 0);
    const QJsonObject plain =
        QJsonDocument::fromJson(statePayload(QStringLiteral("lab-1"), snapshot, time)).object();
    QVERIFY(!plain.contains(QStringLiteral("unit")));
    for (const QJsonValue& channel : plain.value(QStringLiteral("channels")).toArray())
        QVERIFY(!channel.toObject().contains(QStringLiteral("name")));

    ChannelNames names;
    names.names[3] = QStringLiteral("Mash \"tun\"");
    names.unit = QStringLiteral("°F");
    const QJsonObject named =
        QJsonDocument::fromJson(statePayload(QStringLiteral("lab-1"), snapshot, time, names))
            .object();
    QCOMPARE(named.value(QStringLiteral("unit")).toString(), QStringLiteral("°F"));
    const QJsonArray channels = named.value(QStringLiteral("channels")).toArray();
    QCOMPARE(channels[3].toObject().value(QStringLiteral("name")).toString(),
             QStringLiteral("Mash \"tun\""));
    QVERIFY(!channels[2].toObject().contains(QStringLiteral("name")));
    QCOMPARE(channels[3].toObject().keys().size(), channels[2].toObject().keys().size() + 1);
}

void PayloadsTest::discoveryTakesTheUnit_data() {
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("measured");    // unit_of_measurement
    QTest::addColumn<QString>("deviceClass"); // empty: none

    QTest::newRow("none: the board's degrees Celsius")
        << QString() << QStringLiteral("°C") << QStringLiteral("temperature");
    QTest::newRow("Fahrenheit") << QStringLiteral("°F") << QStringLiteral("°F")
                                << QStringLiteral("temperature");
    QTest::newRow("kelvin") << QStringLiteral("K") << QStringLiteral("K")
                            << QStringLiteral("temperature");
    QTest::newRow("no temperature") << QStringLiteral("mV") << QStringLiteral("mV") << QString();
}

void PayloadsTest::discoveryTakesTheUnit() {
    QFETCH(QString, unit);
    QFETCH(QString, measured);
    QFETCH(QString, deviceClass);
    RemoteSettings settings;
    settings.station = QStringLiteral("lab-1");
    settings.names.unit = unit;
    const QJsonObject config = QJsonDocument::fromJson(discoveryPayload(settings, 7)).object();
    QCOMPARE(discoveryTopic(settings, 7), QByteArray("homeassistant/sensor/lab-1_temp8/config"));
    QCOMPARE(config.value(QStringLiteral("unit_of_measurement")).toString(), measured);
    QCOMPARE(config.value(QStringLiteral("device_class")).toString(), deviceClass);
    QCOMPARE(config.contains(QStringLiteral("device_class")), !deviceClass.isEmpty());
    QCOMPARE(config.value(QStringLiteral("name")).toString(), QStringLiteral("Sensor8"));
    QCOMPARE(config.value(QStringLiteral("value_template")).toString(),
             QStringLiteral("{{ value_json.channels[7].reading }}"));
}

void PayloadsTest::timesCarryTheirOffset() {
    const QDate day(2026, 7, 1);
    const QTime noon(12, 0, 0, 5);
    QCOMPARE(payloadTime(QDateTime(day, noon, Qt::OffsetFromUTC, -5 * 3600)),
             QStringLiteral("2026-07-01T12:00:00.005-05:00"));
    QCOMPARE(payloadTime(QDateTime(day, noon, Qt::UTC)),
             QStringLiteral("2026-07-01T12:00:00.005Z"));
    // Local time is given with the offset it had at that moment.
    const QDateTime local(day, noon, Qt::LocalTime);
    QCOMPARE(QDateTime::fromString(payloadTime(local), Qt::ISODateWithMs), local);
}

// A record's time is its TimeMs, at the offset it was stored with; one from before the
// milliseconds were kept is told apart from the records of its second before it.
void PayloadsTest::recordTimes_data() {
    QTest::addColumn<QString>("timeAndDate");
    QTest::addColumn<sqlite::Value>("timeMs");
    QTest::addColumn<int>("sameSecondBefore");
    QTest::addColumn<QString>("time");

    const QDateTime stored(QDate(2026, 12, 22), QTime(13, 45, 10), Qt::OffsetFromUTC, 3600);
    const std::int64_t ms = stored.toMSecsSinceEpoch();
    QTest::newRow("its millisecond") << "2026-12-22 13:45:10+01:00" << sqlite::Value(ms + 437) << 0
                                     << "2026-12-22T13:45:10.437+01:00";
    QTest::newRow("after a clock set back") << "2026-12-22 13:45:09+01:00" << sqlite::Value(ms + 1)
                                            << 0 << "2026-12-22T13:45:10.001+01:00";
    QTest::newRow("a time stored in another form")
        << "yesterday" << sqlite::Value(ms + 437) << 0 << "2026-12-22T12:45:10.437Z";
    QTest::newRow("older, the first of its second")
        << "2026-12-22 13:45:10+01:00" << sqlite::Value() << 0 << "2026-12-22T13:45:10.000+01:00";
    QTest::newRow("older, the third of its second")
        << "2026-12-22 13:45:10+01:00" << sqlite::Value() << 2 << "2026-12-22T13:45:10.002+01:00";
}

void PayloadsTest::recordTimes() {
    QFETCH(QString, timeAndDate);
    QFETCH(sqlite::Value, timeMs);
    QFETCH(int, sameSecondBefore);
    QFETCH(QString, time);
    BacklogRecord record;
    record.srNo = QStringLiteral("12");
    record.timeAndDate = timeAndDate;
    record.timeMs = timeMs;
    record.sameSecondBefore = sameSecondBefore;
    const QJsonObject payload =
        QJsonDocument::fromJson(recordPayload(QStringLiteral("lab-1"), record)).object();
    QCOMPARE(payload.value(QStringLiteral("time")).toString(), time);
}

QTEST_GUILESS_MAIN(PayloadsTest)
#include "payloads_test.moc"
