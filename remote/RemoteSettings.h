#pragma once

#include "settings/ChannelsSettings.h"

#include <QString>
#include <QStringList>

class SettingsFile;

// Where and as what the station publishes its log: section [remote] of calvenor.ini.
//
//   [remote]
//   url = mqtts://broker.example:8883    ; or mqtt://host:1883; the port may be left out
//   station = lab-1                      ; the station's name in the topics
//   username = station-lab-1             ; when the broker asks for one
//   password = "..."                     ; never shown, never written to any log
//   ca_file = /etc/calvenor/broker-ca.pem ; mqtts only; empty: the system's authorities
//   autostart = false                    ; true ticks the box at start-up
//   discovery = homeassistant            ; the channels announced to Home Assistant; or none
// The channels' names and unit come from section [channels] of the same file.
struct RemoteSettings {
    static constexpr const char* section = "remote";
    static constexpr int mqttPort = 1883;
    static constexpr int mqttsPort = 8883;

    bool tls = false;
    QString host;
    int port = mqttPort;
    QString station;
    QString username;
    QString password;
    // The authorities that may sign the broker's certificate; empty means the system's.
    QString caFile;
    bool autostart = false;
    // Home Assistant's MQTT discovery: each channel a sensor of the station's device.
    bool homeAssistant = false;
    ChannelNames names;

    // The keys of section [remote].
    static QStringList keys();

    // The broker as every message names it, "mqtts://host:8883": never a credential.
    QString broker() const;
    // calvenor/<station>/<leaf>
    QByteArray topic(const char* leaf) const;
};

// What reading section [remote] gave.
struct RemoteSettingsReading {
    enum class Outcome {
        Read,       // settings holds them
        Missing,    // the section is missing or empty
        Invalid,    // problem says which key is wrong and why
        Unreadable, // the file cannot be read; problem says why
    };
    Outcome outcome = Outcome::Missing;
    RemoteSettings settings;
    QString problem;
};

// Reads and checks section [remote]. A relative ca_file is taken from the folder of the
// settings file. A line of the section that could not be read makes it invalid. Problems
// quote at most the first SettingsFile::quotedLength characters of a value, and never the
// password, nor a url that holds one.
RemoteSettingsReading readRemoteSettings(const SettingsFile& file);

// Whether users other than the file's owner may read it (always false where files have
// no such permissions).
bool readableByOthers(const QString& path);
