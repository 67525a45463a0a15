#include "modbus/ModbusSettings.h"
#include "settings/SettingsFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class ModbusSettingsTest : public QObject {
    Q_OBJECT
private slots:
    void read_data();
    void read();
    void missingFileMeansDefaults();
};

void ModbusSettingsTest::read_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("allowWrites");
    QTest::addColumn<int>("maxClients");
    QTest::addColumn<bool>("autostart");
    QTest::addColumn<QStringList>("problem"); // what the problem names; empty for none

    const QString loopback = QStringLiteral("127.0.0.1");
    QTest::newRow("no section") << QByteArray("[graph]\nport=9\n") << loopback << 1502 << false << 8
                                << false << QStringList();
    QTest::newRow("everything given")
        << QByteArray("[modbus]\naddress=0.0.0.0\nport=502\nallow_writes=true\nmax_clients=2\n"
                      "autostart=yes\n")
        << QStringLiteral("0.0.0.0") << 502 << true << 2 << true << QStringList();
    QTest::newRow("an IPv6 address, edges of the ranges")
        << QByteArray("[modbus]\naddress=::1\nport=65535\nmax_clients=64\nallow_writes=0\n")
        << QStringLiteral("::1") << 65535 << false << 64 << false << QStringList();
    QTest::newRow("port 0") << QByteArray("[modbus]\nport=0\n") << loopback << 1502 << false << 8
                            << false << QStringList{"port = \"0\"", "1 to 65535"};
    QTest::newRow("port past the range") << QByteArray("[modbus]\nport=65536\n") << loopback << 1502
                                         << false << 8 << false << QStringList{"port = \"65536\""};
    QTest::newRow("port not a number") << QByteArray("[modbus]\nport=modbus\n") << loopback << 1502
                                       << false << 8 << false << QStringList{"port = \"modbus\""};
    QTest::newRow("writes neither true nor false")
        << QByteArray("[modbus]\nallow_writes=sometimes\n") << loopback << 1502 << false << 8
        << false << QStringList{"allow_writes = \"sometimes\"", "true or false"};
    QTest::newRow("no clients at all")
        << QByteArray("[modbus]\nmax_clients=0\n") << loopback << 1502 << false << 8 << false
        << QStringList{"max_clients = \"0\"", "1 to 64"};
    QTest::newRow("two mistakes, both named")
        << QByteArray("[modbus]\nport=-1\nautostart=maybe\n") << loopback << 1502 << false << 8
        << false << QStringList{"port = \"-1\"", "autostart = \"maybe\""};
    QTest::newRow("a NUL in the port, which is not 150")
        << QByteArray("[modbus]\nport=150\0"
                      "25\n",
                      21)
        << loopback << 1502 << false << 8 << false
        << QStringList{"line 2, port: its value holds a control character (U+0000)"};
    QTest::newRow("a port of 3000 digits, quoted in part")
        << QByteArray("[modbus]\nport=" + QByteArray(3000, '1') + "\n") << loopback << 1502 << false
        << 8 << false << QStringList{"1…\" (3000 characters) is not a port number"};
    QTest::newRow("empty address") << QByteArray("[modbus]\naddress=\n") << loopback << 1502
                                   << false << 8 << false << QStringList{"address = \"\""};
    QTest::newRow("a host name, not an address")
        << QByteArray("[modbus]\naddress=station.example\n") << loopback << 1502 << false << 8
        << false << QStringList{"address = \"station.example\" is not an IP address"};
    QTest::newRow("an address of 120 digits, quoted in part")
        << QByteArray("[modbus]\naddress=" + QByteArray(120, '2') + "\n") << loopback << 1502
        << false << 8 << false << QStringList{"2…\" (120 characters) is not an IP address"};
    QTest::newRow("an IPv4 address with a port")
        << QByteArray("[modbus]\naddress=127.0.0.1:1502\n") << loopback << 1502 << false << 8
        << false << QStringList{"address = \"127.0.0.1:1502\""};
}

void ModbusSettingsTest::read() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(bool, allowWrites);
    QFETCH(int, maxClients);
    QFETCH(bool, autostart);
    QFETCH(QStringList, problem);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("calvenor.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ini);
    file.close();

    const ModbusSettings settings = ModbusSettings::read(SettingsFile(path));
    QCOMPARE(settings.address, address);
    QCOMPARE(int(settings.port), port);
    QCOMPARE(settings.allowWrites, allowWrites);
    QCOMPARE(settings.maxClients, maxClients);
    QCOMPARE(settings.autostart, autostart);
    QCOMPARE(settings.problem.isEmpty(), problem.isEmpty());
    for (const QString& part : problem)
        QVERIFY2(settings.problem.contains(part), qPrintable(settings.problem));
    if (!problem.isEmpty())
        QVERIFY(settings.problem.contains(path));
    QVERIFY2(settings.problem.size() < path.size() + 200, qPrintable(settings.problem));
}

void ModbusSettingsTest::missingFileMeansDefaults() {
    QTemporaryDir folder;
    const ModbusSettings settings =
        ModbusSettings::read(SettingsFile(folder.filePath(QStringLiteral("calvenor.ini"))));
    QCOMPARE(settings.address, QStringLiteral("127.0.0.1"));
    QCOMPARE(int(settings.port), 1502);
    QVERIFY(!settings.allowWrites);
    QCOMPARE(settings.maxClients, 8);
    QVERIFY(!settings.autostart);
    QVERIFY(settings.problem.isEmpty());
}

QTEST_GUILESS_MAIN(ModbusSettingsTest)
#include "modbus_settings_test.moc"
