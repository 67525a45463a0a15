#pragma once

#include "graph/GraphSettings.h"
#include "model/Reports.h"
#include "settings/ChannelsSettings.h"

#include <QObject>
#include <QPointer>

class GraphWindow;
class QCheckBox;
class SettingsFile;
class StateFile;
class StationModel;
class TrendSummary;

// "Show Graph Window": ticking the box opens "Calvenor Graph", unticking closes it, and
// closing the window unticks the box. The window keeps its last size and place in the
// station's state file. It draws from the trend summary that the station keeps of its
// record file; with the window closed nothing of the graph runs.
class GraphController : public QObject {
    Q_OBJECT
public:
    // The size and place come from the state file, or from the settings file where an
    // older station kept them.
    GraphController(StationModel& model, QCheckBox& box, const SettingsFile& settings,
                    StateFile& state, Reports& reports, QObject* parent = nullptr);
    ~GraphController() override;

    // The station opened its record file (at start-up, and again after delete all): the
    // summary it keeps of it, or none when the file could not be read. The window stays
    // open on the same summary and closes on another.
    void follow(TrendSummary* summary);

    // What the channels are called, in the window opened from now on and in the one open.
    void setChannelNames(const ChannelNames& names);

    GraphWindow* window() const;
    const TrendSummary* summary() const { return summary_; }

private:
    void open();
    void close();
    void remember(const GraphWindow& window);

    StationModel& model_;
    QCheckBox& box_;
    StateFile& stateFile_;
    GraphSettings settings_;
    Reports& reports_;
    TrendSummary* summary_ = nullptr;
    QPointer<GraphWindow> window_;
    ChannelNames names_;
};
