#pragma once

#include <QRect>
#include <QStringList>
#include <optional>

class SettingsFile;
class StateFile;

// The graph window's last size and place on the screen, kept in section [graph] of the
// station's state file. A station that kept them in [graph] of the settings file before
// finds them there until it first keeps them in the state file; the settings file is
// never written.
class GraphSettings {
public:
    static constexpr int defaultWidth = 900;
    static constexpr int defaultHeight = 520;
    static constexpr const char* section = "graph";
    // The keys of [graph], also those an older station wrote into the settings file.
    static QStringList keys();

    GraphSettings(const SettingsFile& settings, StateFile& state);

    QSize size() const;
    // Where it was, if it was placed before.
    std::optional<QPoint> place() const;
    // Returns false when the state file cannot be written (the file says why).
    bool remember(const QRect& geometry);

private:
    const SettingsFile& settings_;
    StateFile& state_;
};
