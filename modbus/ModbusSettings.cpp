#include "modbus/ModbusSettings.h"

#include "settings/SettingsFile.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>

namespace {

const QString sectionName = QString::fromLatin1(ModbusSettings::section);

// An IPv4 or IPv6 address, as the server binds it.
bool isIpAddress(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    if (QString::fromLatin1(bytes) != text)
        return false;
    in6_addr address{};
    return ::inet_pton(AF_INET, bytes.constData(), &address) == 1 ||
           ::inet_pton(AF_INET6, bytes.constData(), &address) == 1;
}

} // namespace

QStringList ModbusSettings::keys() {
    return {QStringLiteral("address"), QStringLiteral("port"), QStringLiteral("allow_writes"),
            QStringLiteral("max_clients"), QStringLiteral("autostart")};
}

ModbusSettings ModbusSettings::read(const SettingsFile& file) {
    ModbusSettings settings;
    // A line that could not be read may have meant anything: the server waits for it.
    QStringList problems = file.refused(sectionName);
    const auto text = [&](const char* key) {
        return file.value(sectionName, QString::fromLatin1(key)).toString();
    };
    const auto given = [&](const char* key) {
        return file.contains(sectionName, QString::fromLatin1(key));
    };
    const auto wrong = [&](const char* key, const QString& value, const QString& wanted) {
        problems << QStringLiteral("%1 = %2 is not %3")
                        .arg(QLatin1String(key), SettingsFile::quoted(value), wanted);
    };

    if (given("address")) {
        const QString value = text("address").trimmed();
        if (!isIpAddress(value))
            wrong("address", value, QStringLiteral("an IP address"));
        else
            settings.address = value;
    }
    if (given("port")) {
        if (const auto port = SettingsFile::whole(text("port"), 1, 65535))
            settings.port = std::uint16_t(*port);
        else
            wrong("port", text("port"), QStringLiteral("a port number from 1 to 65535"));
    }
    if (given("allow_writes")) {
        if (const auto allow = SettingsFile::flag(text("allow_writes")))
            settings.allowWrites = *allow;
        else
            wrong("allow_writes", text("allow_writes"), QStringLiteral("true or false"));
    }
    if (given("max_clients")) {
        if (const auto most = SettingsFile::whole(text("max_clients"), 1, mostClients))
            settings.maxClients = *most;
        else
            wrong("max_clients", text("max_clients"),
                  QStringLiteral("a number of clients from 1 to %1").arg(mostClients));
    }
    if (given("autostart")) {
        if (const auto autostart = SettingsFile::flag(text("autostart")))
            settings.autostart = *autostart;
        else
            wrong("autostart", text("autostart"), QStringLiteral("true or false"));
    }
    if (!problems.isEmpty())
        settings.problem = QStringLiteral("In [modbus] of %1: %2.")
                               .arg(file.path(), problems.join(QStringLiteral("; ")));
    return settings;
}
