/*
 * Writes settings text to a file in a temporary folder, reads it back through SettingsFile and
 * readRemoteSettings, and checks the outcome, the values or the problem reported. Two tests are
 * driven by tables: the function ending in _data fills the rows, and the test of the same name
 * runs once per row. Two smaller tests cover where a relative ca_file is looked for and who may
 * read the settings file.
 */
#include "remote/RemoteSettings.h"
#include "settings/SettingsFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Section [remote] of calvenor.ini as the operator writes it.
class RemoteSettingsTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each row too, so no settings file exists until read() writes one.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    void usableSettingsAreRead_data();
    void usableSettingsAreRead();
    void wrongSettingsSayWhichKeyAndWhy_data();
    void wrongSettingsSayWhichKeyAndWhy();
    void relativeCaFileIsBesideTheSettings();
    void permissionsOfTheFile();

private:
    RemoteSettingsReading read(const QByteArray& text) {
        QFile file(path());
        // QVERIFY and QCOMPARE leave the function with a plain return, which a function returning
        // a value cannot compile. The lambda returns nothing, so they can be used inside it.
        [&] {
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(text), text.size());
        }();
        // Closing flushes the text to disk; the reader opens the file by its path and might
        // otherwise find it incomplete.
        file.close();
        return readRemoteSettings(SettingsFile(path()));
    }
    QString path() const { return dir_->filePath(QStringLiteral("calvenor.ini")); }
    std::unique_ptr<QTemporaryDir> dir_;
};

void RemoteSettingsTest::usableSettingsAreRead_data() {
    // Rows must give their values in this order and with these types. A plain literal in a row
    // becomes a QString, so the text column needs QByteArray written out.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("broker");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("autostart");
    QTest::addColumn<bool>("homeAssistant");

    // Without a port in the url, mqtt gets 1883 and the mqtts row below 8883. broker() names the
    // port either way.
    QTest::newRow("plain, default port")
        << QByteArray("[remote]\nurl = mqtt://broker.lab\nstation = lab-1\n") << false
        << "broker.lab" << 1883 << "mqtt://broker.lab:1883"
        << "" << false << false;
    QTest::newRow("TLS, default port")
        << QByteArray("[remote]\nurl = mqtts://broker.lab\nstation = A_9\n") << true << "broker.lab"
        << 8883 << "mqtts://broker.lab:8883"
        << "" << false << false;
    // The scheme is matched in any case and written back in small letters, and a lone slash at the
    // end is accepted and dropped.
    QTest::newRow("scheme in capitals, own port")
        << QByteArray("[remote]\nurl = MQTTS://10.0.0.5:9999/\nstation = x\n") << true << "10.0.0.5"
        << 9999 << "mqtts://10.0.0.5:9999"
        << "" << false << false;
    // The host is kept without brackets, while broker() puts them back, since the colons of the
    // address would otherwise run into the one before the port.
    QTest::newRow("IPv6") << QByteArray("[remote]\nurl = mqtt://[fd00::5]:1884\nstation = x\n")
                          << false << "fd00::5" << 1884 << "mqtt://[fd00::5]:1884"
                          << "" << false << false;
    // Inside quotes the comma, semicolon and # belong to the password. The row also shows that
    // TRUE in capitals is accepted.
    QTest::newRow("quoted password with separators")
        << QByteArray("[remote]\nurl = mqtts://b\nstation = x\nusername = u\n"
                      "password = \"a, b;c#d\"\nautostart = TRUE\n")
        << true << "b" << 8883 << "mqtts://b:8883"
        << "a, b;c#d" << true << false;
    // Unquoted commas do not turn the value into a list: the password is the one text a,b,c.
    QTest::newRow("unquoted password with commas")
        << QByteArray("[remote]\nurl = mqtts://b\nstation = x\nusername = u\npassword = a,b,c\n")
        << true << "b" << 8883 << "mqtts://b:8883"
        << "a,b,c" << false << false;
    QTest::newRow("discovery for Home Assistant")
        << QByteArray("[remote]\nurl = mqtt://b\nstation = x\ndiscovery = HomeAssistant\n") << false
        << "b" << 1883 << "mqtt://b:1883"
        << "" << false << true;
    QTest::newRow("no discovery")
        << QByteArray("[remote]\nurl = mqtt://b\nstation = x\ndiscovery = none\n") << false << "b"
        << 1883 << "mqtt://b:1883"
        << "" << false << false;
}

void RemoteSettingsTest::usableSettingsAreRead() {
    // The names and types fetched here, and the names given to QTEST, must match the columns of
    // the table.
    QFETCH(QByteArray, text);
    const RemoteSettingsReading reading = read(text);
    QCOMPARE(reading.outcome, RemoteSettingsReading::Outcome::Read);
    QTEST(reading.settings.tls, "tls");
    QTEST(reading.settings.host, "host");
    QTEST(reading.settings.port, "port");
    QTEST(reading.settings.broker(), "broker");
    QTEST(reading.settings.password, "password");
    QTEST(reading.settings.autostart, "autostart");
    QTEST(reading.settings.homeAssistant, "homeAssistant");
    // The topic is built from the station's name: for station A_9 it is calvenor/A_9/record.
    QCOMPARE(reading.settings.topic("record"),
             "calvenor/" + reading.settings.station.toUtf8() + "/record");
}

void RemoteSettingsTest::wrongSettingsSayWhichKeyAndWhy_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("problem");
    // The outcomes travel through the table as int, which needs no registration of the enum with
    // Qt's type system.
    const int missing = int(RemoteSettingsReading::Outcome::Missing);
    const int invalid = int(RemoteSettingsReading::Outcome::Invalid);

    QTest::newRow("no file") << QByteArray() << missing << "";
    // A file without the section counts as Missing, the same as no file, and not as Invalid.
    QTest::newRow("other section") << QByteArray("[graph]\nwidth = 900\n") << missing << "";
    QTest::newRow("no station") << QByteArray("[remote]\nurl = mqtt://b\n") << invalid
                                << "station is missing";
    // One character over the limit of 64.
    QTest::newRow("station too long")
        << QByteArray("[remote]\nurl = mqtt://b\nstation = " + QByteArray(65, 'a') + "\n")
        << invalid << "is not 1 to 64 letters";
    // The station's name becomes a level of the topic, where + is a wildcard in MQTT.
    QTest::newRow("station with a wildcard")
        << QByteArray("[remote]\nurl = mqtt://b\nstation = lab+1\n") << invalid
        << "station \"lab+1\" is not";
    QTest::newRow("port 0") << QByteArray("[remote]\nurl = mqtt://b:0\nstation = x\n") << invalid
                            << "has port 0; a port is 1 to 65535";
    QTest::newRow("port too high") << QByteArray("[remote]\nurl = mqtt://b:70000\nstation = x\n")
                                   << invalid << "has port 70000";
    // A single slash after the host is accepted, as in the table above, but anything behind it is
    // not.
    QTest::newRow("a path") << QByteArray("[remote]\nurl = mqtt://b/x\nstation = x\n") << invalid
                            << "is not of the form";
    QTest::newRow("websocket") << QByteArray("[remote]\nurl = ws://b\nstation = x\n") << invalid
                               << "is not of the form mqtt://host:port or mqtts://host:port";
    // The three bytes are U+212A in UTF-8. A match that ignores case by Unicode rules would take
    // it for a k, so the host must be held to ASCII.
    QTest::newRow("a host with the Kelvin sign, which folds to K")
        << QByteArray("[remote]\nurl = mqtt://\xE2\x84\xAA\nstation = x\n") << invalid
        << "is not of the form mqtt://host:port";
    // U+017F in UTF-8. Folded to s, it would turn this scheme into mqtts.
    QTest::newRow("a scheme with a long s, which folds to s")
        << QByteArray("[remote]\nurl = mqtt\xC5\xBF://b\nstation = x\n") << invalid
        << "is not of the form mqtt://host:port";
    QTest::newRow("credentials in the url")
        << QByteArray("[remote]\nurl = mqtt://u:hunter2@b\nstation = x\n") << invalid
        << "url holds a user name or password";
    QTest::newRow("query in the url")
        << QByteArray("[remote]\nurl = mqtt://b?password=hunter2\nstation = x\n") << invalid
        << "url is not of the form";
    QTest::newRow("autostart yes")
        << QByteArray("[remote]\nurl = mqtt://b\nstation = x\nautostart = yes\n") << invalid
        << "autostart is \"yes\"; it is true or false";
    QTest::newRow("discovery for another program")
        << QByteArray("[remote]\nurl = mqtt://b\nstation = x\ndiscovery = openhab\n") << invalid
        << "discovery is \"openhab\"; it is homeassistant or none";
    // The length is given because the text would otherwise end at the NUL. It adds up to 9 bytes
    // for the first line, 17 for the url line with its NUL, and 12 for the station line: 38.
    QTest::newRow("a NUL in the url")
        << QByteArray("[remote]\nurl = mqtt://b\0x\nstation = x\n", 38) << invalid
        << "line 2, url: its value holds a control character (U+0000)";
    // The problem names the line and the key but must not quote the value, which is a password.
    QTest::newRow("a password not closed")
        << QByteArray("[remote]\nurl = mqtt://b\nstation = x\nusername = u\n"
                      "password = \"hunter2\n")
        << invalid << "line 5, password: its value opens a double quote that is not closed";
    // The length reported is that of the whole line: 10 bytes of "station = " and 1000000 letters.
    QTest::newRow("a station of a megabyte")
        << QByteArray("[remote]\nurl = mqtt://b\nstation = " + QByteArray(1000000, 'a') + "\n")
        << invalid << "line 3, station: it is 1000010 bytes long";
    // Short enough to get past the limit on the line's length, so the check of the station itself
    // answers. It quotes only the start of the name and gives the full length.
    QTest::newRow("a station of 4000 characters, quoted in part")
        << QByteArray("[remote]\nurl = mqtt://b\nstation = " + QByteArray(4000, 'a') + "\n")
        << invalid << "a…\" (4000 characters) is not 1 to 64 letters";
    QTest::newRow("missing ca_file")
        << QByteArray("[remote]\nurl = mqtts://b\nstation = x\nca_file = /nonexistent/ca.pem\n")
        << invalid << "ca_file /nonexistent/ca.pem cannot be read";
    QTest::newRow("a ca_file of 200 characters, quoted in part")
        << QByteArray("[remote]\nurl = mqtts://b\nstation = x\nca_file = /" + QByteArray(199, 'c') +
                      "\n")
        << invalid << "ca_file \"/ccc";
    // It exists and can be opened, so this row fails only because a regular file is asked for.
    QTest::newRow("a device for ca_file")
        << QByteArray("[remote]\nurl = mqtts://b\nstation = x\nca_file = /dev/null\n") << invalid
        << "ca_file /dev/null is not a file";
    QTest::newRow("a folder for ca_file")
        << QByteArray("[remote]\nurl = mqtts://b\nstation = x\nca_file = /\n") << invalid
        << "ca_file / is not a file";
}

void RemoteSettingsTest::wrongSettingsSayWhichKeyAndWhy() {
    QFETCH(QByteArray, text);
    QFETCH(int, outcome);
    QFETCH(QString, problem);
    // An empty text stands for no file at all: read() is not called, and the folder from init is
    // still empty.
    const RemoteSettingsReading reading =
        text.isEmpty() ? readRemoteSettings(SettingsFile(path())) : read(text);
    QCOMPARE(int(reading.outcome), outcome);
    QVERIFY2(reading.problem.contains(problem), qPrintable(reading.problem));
    // The rows with a password or user name in them use this word, so no message may repeat a
    // secret, whichever rule was broken.
    QVERIFY(!reading.problem.contains(QLatin1String("hunter2")));
    // Holds for the megabyte row as well: a message stays short however long the value is.
    QVERIFY2(reading.problem.size() < 200, qPrintable(QString::number(reading.problem.size())));
}

void RemoteSettingsTest::relativeCaFileIsBesideTheSettings() {
    // An empty file is enough here, since reading the settings asks for a readable file and this
    // test expects the outcome Read.
    QFile ca(dir_->filePath(QStringLiteral("broker-ca.pem")));
    QVERIFY(ca.open(QIODevice::WriteOnly));
    ca.close();
    const RemoteSettingsReading reading =
        read("[remote]\nurl = mqtts://b\nstation = x\nca_file = broker-ca.pem\n");
    QCOMPARE(reading.outcome, RemoteSettingsReading::Outcome::Read);
    // The relative name is resolved against the folder of calvenor.ini and not the working
    // directory, and is handed on as an absolute path.
    QCOMPARE(reading.settings.caFile, QFileInfo(ca).absoluteFilePath());
}

void RemoteSettingsTest::permissionsOfTheFile() {
    // Called only to create the file; what it reads is of no interest here.
    read("[remote]\n");
    QFile file(path());
    // setPermissions replaces the whole set, so group and others lose whatever access the file was
    // created with.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QVERIFY(!readableByOthers(path()));
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadOther));
    QVERIFY(readableByOthers(path()));
}

QTEST_GUILESS_MAIN(RemoteSettingsTest)
#include "remote_settings_test.moc"
