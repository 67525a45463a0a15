#pragma once

#include <QString>
#include <QStringList>
#include <chrono>

class SettingsFile;

// Section [alarms] of the settings file. Without it there are no alarm events at all; with
// it, even empty, every channel's reading leaving or re-entering its band is an event that
// is stored and listed (and written to standard error by the station without a window).
// Each notice is given only when asked for:
//   delay = 10     seconds outside (or back inside) the band before it counts; 0 to 3600,
//                  with decimals; 0 by default
//   notify = true  a desktop notification
//   sound = true   a sound when an alarm begins
//   mqtt = true    a message on calvenor/<station>/alarm while remote logging is on
struct AlarmSettings {
    bool present = false; // the file has the section
    std::chrono::milliseconds delay{0};
    bool notify = false;
    bool sound = false;
    bool mqtt = false;
    // Why the section cannot be used as written, naming each key and its value; empty when
    // it can. The alarms then keep what they had (the defaults at start-up), and say so.
    QString problem;

    static constexpr const char* section = "alarms";
    static constexpr int longestDelaySeconds = 3600;

    static QStringList keys();
    static AlarmSettings read(const SettingsFile& file);
};
