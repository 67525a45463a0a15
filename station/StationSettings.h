#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

class SettingsFile;

// Section [station] of the settings file: what the station without a window starts with,
// where the window has its adjusters and port selector. Every key may be left out:
//   port = 3                   a port number, 1 to 12, or a device (/dev/ttyUSB0)
//   low = 7, high = 40, set_point = 25       every channel's limits and set point
//   low4 = 10, high4 = 35, set_point4 = 20   channel 4's, before those of every channel
struct StationSettings {
    struct Channel {
        std::int16_t low = 7;
        std::int16_t high = 40;
        std::int16_t setPoint = 25;
        bool operator==(const Channel&) const = default;
    };
    // Which of a channel's values the section gives, by a key of its own or of every channel.
    struct Given {
        bool low = false;
        bool high = false;
        bool setPoint = false;
    };

    int portNumber = 1;
    QString device; // a device named in place of a port number, or empty
    std::array<Channel, 8> channels{};
    std::array<Given, 8> given{};
    // Why the section cannot be used as written, naming each key and its value; empty
    // when it can. The station does not start on a section it cannot use.
    QString problem;

    static constexpr const char* section = "station";

    static QStringList keys();
    static StationSettings read(const SettingsFile& file);
};
