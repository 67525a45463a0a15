#pragma once

#include "model/Reports.h"
#include "model/StationModel.h"
#include "station/StationSettings.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <array>
#include <mutex>
#include <optional>

class StateFile;

// The channels' limits and set points kept from one run to the next in section [channels]
// of the station's state file (the settings file is never written), while [channels]
// keep = true asks for it. Each change is written as it comes, on a thread of its own,
// so that writing the file never holds up the window or the receive path; changes that
// come while a write is under way go out together in the next one. A file that cannot be
// written is told once, and when it can be again.
class KeptSettings : public QObject {
    Q_OBJECT
public:
    using Values = std::array<StationSettings::Channel, StationModel::channelCount>;
    static constexpr const char* section = "channels";

    // Reads from `state`, the station's own view of its state file; writes through views of
    // its own.
    KeptSettings(StationModel& model, Reports& reports, const StateFile& state,
                 QObject* parent = nullptr);
    // Keeps the values as they are, and waits until they are written.
    ~KeptSettings() override;

    // What the state file keeps: nothing when it keeps none. A file or section that is
    // damaged (a value missing or out of range, a line that cannot be read) is reported,
    // and gives nothing.
    std::optional<Values> read();
    // From now on every change is kept, starting with the values as they are; or none is.
    void setKeeping(bool on);
    bool keeping() const { return keeping_; }
    // Returns once every change so far is in the file (for tests and the program's end).
    void waitForWrites();

    // The values as the model holds them.
    static Values valuesOf(const StationModel& model);

private:
    void noteChange(StationModel::Changes what);
    void keep(const Values& values);
    void writeWaiting();
    void written(const QString& problem);

    StationModel& model_;
    Reports& reports_;
    const StateFile& state_;
    QString path_;
    bool keeping_ = false;
    std::optional<Values> kept_; // the values last handed to the writer
    bool failing_ = false;
    QThreadPool writer_;
    std::mutex mutex_;
    std::optional<Values> waiting_; // the values the next write takes
};
