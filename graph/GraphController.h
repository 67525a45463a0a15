#pragma once

#include "graph/GraphSettings.h"
#include "model/Reports.h"

#include <QObject>
#include <QPointer>
#include <memory>

class GraphWindow;
class LogStore;
class QCheckBox;
class SettingsFile;
class StateFile;
class StationModel;
class TransitionLog;
class TrendSummary;

// "Show Graph Window": ticking the box opens "Calvenor Graph", unticking closes it, and
// closing the window unticks the box. The window keeps its last size and place in the
// station's state file.
//
// The controller also keeps what the window draws from, whether it is open or not: the
// trend summary and the lamp and heater history, companions of the open store. With the
// window closed nothing else of the graph runs.
class GraphController : public QObject {
    Q_OBJECT
public:
    // The size and place come from the state file, or from the settings file where an
    // older station kept them.
    GraphController(StationModel& model, QCheckBox& box, const SettingsFile& settings,
                    StateFile& state, Reports& reports, QObject* parent = nullptr);
    ~GraphController() override;

    // The store was opened (at start-up, and again after delete all): the summary and the
    // history follow it from now on.
    void storeOpened(LogStore& store);

    GraphWindow* window() const;
    const TrendSummary* summary() const { return summary_.get(); }

private:
    void open();
    void close();
    void remember(const GraphWindow& window);

    StationModel& model_;
    QCheckBox& box_;
    StateFile& stateFile_;
    GraphSettings settings_;
    Reports& reports_;
    std::unique_ptr<TrendSummary> summary_;
    std::unique_ptr<TransitionLog> transitions_;
    QPointer<GraphWindow> window_;
};
