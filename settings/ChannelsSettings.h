#pragma once

#include <QString>
#include <QStringList>
#include <array>

class SettingsFile;

// What the operator calls the channels and their readings. Without a name or a unit every
// text keeps the station's own: the panels read Sensor1 to Sensor8, the record fields
// Temp1 to Temp8.
struct ChannelNames {
    static constexpr int channels = 8;

    std::array<QString, channels> names; // empty: the channel has no name of its own
    QString unit;                        // empty: none given

    bool named(int chan) const { return !names[std::size_t(chan)].isEmpty(); }
    // Whether a name or the unit is given.
    bool any() const;
    // The channel's name, or its panel's own caption: "Kettle", "Sensor4".
    QString caption(int chan) const;
    // The channel's name, or its record field's: "Kettle", "Temp4".
    QString nameOrField(int chan) const;
    // The record field with the name and the unit after it, as a header names a column:
    // "Temp4 Kettle [°C]", "Temp4 [°C]", "Temp4 Kettle"; "Temp4" with neither.
    QString header(int chan) const;
};

// Section [channels] of the settings file; every key may be left out:
//   name1 = Kettle ... name8 = Mash tun   a channel's name, 1 to longestName characters
//   unit = °C                             the unit of the readings, 1 to longestUnit characters
//   keep = true                           limits and set points kept from one run to the next
// A section with a value that cannot be used is not used at all: problem says why.
struct ChannelsSettings {
    static constexpr const char* section = "channels";
    static constexpr int longestName = 32;
    static constexpr int longestUnit = 8;

    ChannelNames names;
    bool keep = false;
    // Why the section cannot be used as written, naming each key and its value; empty
    // when it can.
    QString problem;

    static QStringList keys();
    static ChannelsSettings read(const SettingsFile& file);
};
