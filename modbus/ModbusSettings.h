#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

class SettingsFile;

// The [modbus] section of calvenor.ini. Missing keys take the defaults: a server that only
// this machine can reach, on port 1502, that refuses every write.
struct ModbusSettings {
    QString address = QStringLiteral("127.0.0.1");
    std::uint16_t port = 1502; // 0 takes any free port (for tests)
    bool allowWrites = false;
    int maxClients = 8;
    bool autostart = false;
    // Why the section cannot be used as written, naming the key and its value; empty
    // when it can. The server does not start while it is set.
    QString problem;

    static constexpr int mostClients = 64;
    static constexpr const char* section = "modbus";

    // The keys of section [modbus].
    static QStringList keys();
    static ModbusSettings read(const SettingsFile& file);
};
