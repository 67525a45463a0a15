#pragma once

#include <QString>
#include <exception>

// Where every part of the station tells the operator what failed and why. The main
// window shows the reports; subsystems and features only ever see this interface.
// Call it on the user-interface thread.
class Reports {
public:
    // What failed: each source keeps its own streak.
    // Alarms: storing the alarm events; Notifications and AlarmSound: their notices.
    enum class Source {
        Port,
        Store,
        Settings,
        Remote,
        Modbus,
        Export,
        Graph,
        Alarms,
        Notifications,
        AlarmSound
    };

    virtual ~Reports() = default;

    // A failure the operator caused just now (START, delete all): shown every time.
    virtual void report(Source source, const QString& message) = 0;
    // A failure that may repeat on every frame or character: shown once, then only
    // counted until the same source works again.
    virtual void reportStreak(Source source, const QString& message) = 0;
    // The source works again. When a failure of its streak was shown, the news (if any)
    // says so: what works again and what was lost meanwhile.
    virtual void recovered(Source source, const QString& news = {}) = 0;
    // Something the operator should know that is no failure ("the port is back").
    virtual void notice(Source source, const QString& message) = 0;

    virtual bool failing(Source source) const = 0;

    enum class Repeat { Always, OncePerStreak };
    // Runs one step of a handler. What it throws is reported, as report() or
    // reportStreak() would, and ends only that step. Returns whether the step succeeded.
    template <class Step> bool attempt(Source source, Repeat repeat, Step&& step) {
        try {
            step();
            return true;
        } catch (const std::exception& failure) {
            const QString message = QString::fromUtf8(failure.what());
            if (repeat == Repeat::Always)
                report(source, message);
            else
                reportStreak(source, message);
            return false;
        }
    }
};
