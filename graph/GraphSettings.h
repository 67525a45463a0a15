#pragma once

#include <QRect>
#include <optional>

class SettingsFile;

// The graph window's section [graph] of the station's settings file: its last size and
// place on the screen.
class GraphSettings {
public:
    static constexpr int defaultWidth = 900;
    static constexpr int defaultHeight = 520;

    explicit GraphSettings(SettingsFile& file);

    QSize size() const;
    // Where it was, if it was placed before.
    std::optional<QPoint> place() const;
    // Returns false when the file cannot be written (the file says why).
    bool remember(const QRect& geometry);

private:
    SettingsFile& file_;
};
