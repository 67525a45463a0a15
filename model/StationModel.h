#pragma once

#include "model/GridState.h"
#include "protocol/FrameAssembler.h"
#include "protocol/Protocol.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>
#include <vector>

// What an alarm lamp shows: its start colour until the first pass, then the reading
// inside or outside the channel's band.
enum class Lamp : std::uint8_t { Start, InBand, OutOfBand };
// What a heater indicator shows: no picture until start-up gives it the heater-off one,
// then the last heater decision of the pass.
enum class Heater : std::uint8_t { None, Off, On };
// The serial port: closed, open, or lost and being opened again.
enum class PortState : std::uint8_t { Closed, Open, Reconnecting };

struct ChannelState {
    bool received = false; // a value has completed since the start
    QString value;         // the last completed value, exactly as received
    double reading = 0;    // its number, read once when the value completed
    std::int16_t low = 0;
    std::int16_t high = 0;
    std::int16_t setPoint = 0;
    Lamp lamp = Lamp::Start;
    Heater heater = Heater::None;
};

// A record as it was stored: serial number, the moment stored, the eight numbers.
struct LoggedRecord {
    std::int64_t srNo = 0;
    QDateTime time;
    std::array<double, protocol::channelCount> temps{};
};

// A lamp or heater of one channel changing what it shows, at the moment it changed.
struct Transition {
    enum class Kind : std::uint8_t { Heater, Lamp };
    int channel = 0;
    QDateTime time;
    Kind kind = Kind::Heater;
    bool on = false; // heater on; lamp outside the band (red)
};

// A lamp changing what it shows, with what the pass judged it on: the reading and the
// limits of that moment, and whether a value had come for the channel.
struct BandCrossing {
    int channel = 0;
    bool outside = false; // the lamp went red
    bool received = false;
    double reading = 0;
    std::int16_t low = 0;
    std::int16_t high = 0;
};

// The station's state in values, for code on other threads: a copy taken on the
// user-interface thread.
struct StationSnapshot {
    std::array<ChannelState, protocol::channelCount> channels{};
    PortState port = PortState::Closed;
    std::int16_t portNumber = 1;
    std::int64_t recordCount = 0;
    std::int64_t lastSerial = 0;
};

// The one model of the station's state, free of widgets. The receiver, the alarm and
// heater pass, the record log and every feature read and write it; the main window maps
// it to its controls.
//
// It lives on the user-interface thread. Changes are announced coalesced: however many
// happen while one event is handled (a burst of characters), changed() is raised once
// afterwards, naming all of them. Logged records and deletions are announced at once,
// each, since their receivers must not miss one.
class StationModel : public QObject {
    Q_OBJECT
public:
    enum Change : unsigned {
        Readings = 1u << 0, // a channel's value completed
        Settings = 1u << 1, // a limit or set point
        Lamps = 1u << 2,
        Heaters = 1u << 3,
        Port = 1u << 4,    // the port's state or number
        Records = 1u << 5, // the record count, the last serial number, the records grid
    };
    Q_DECLARE_FLAGS(Changes, Change)

    explicit StationModel(QObject* parent = nullptr);

    static constexpr int channelCount = protocol::channelCount;

    // chan counts 0 to 7.
    const ChannelState& channel(int chan) const { return channels_[std::size_t(chan)]; }
    PortState port() const { return port_; }
    std::int16_t portNumber() const { return portNumber_; }
    std::int64_t recordCount() const { return recordCount_; }
    std::int64_t lastSerial() const { return lastSerial_; }
    // The count is shown once records were loaded, logged or deleted; until then the
    // record count label is empty.
    bool recordCountShown() const { return recordCountShown_; }

    // The records grid, the working copy of the log: header row, one row per record
    // shown, one empty row for the next. The record log writes it; the grid control
    // shows it. Writers announce their changes with markRecords().
    GridState& grid() { return grid_; }
    const GridState& grid() const { return grid_; }
    void markRecords() { mark(Records); }
    StationSnapshot snapshot() const;
    // Counts the changes of what the alarm and heater pass judges: the readings, limits
    // and set points. Equal counts mean the pass would decide the same again.
    std::uint64_t passInputs() const { return passInputs_; }

    // The receiver's frame state: where in a frame it stands, the value being assembled
    // and the last character taken. Only the receiver writes it; it is not announced.
    const FrameAssembler& frame() const { return frame_; }
    FrameAssembler& frame() { return frame_; }

    // Writers. Each marks what it changed; setting what is already there changes nothing.
    void setValue(int chan, const QString& value, double reading);
    void setLow(int chan, std::int16_t low);
    void setHigh(int chan, std::int16_t high);
    void setSetPoint(int chan, std::int16_t setPoint);
    void setLamp(int chan, Lamp lamp);
    void setHeater(int chan, Heater heater);
    void setPort(PortState state);
    void setPortNumber(std::int16_t number);
    void setRecords(std::int64_t count, std::int64_t lastSerial);

    // A record was stored: the count follows, and recordLogged() is raised at once.
    void logRecord(const LoggedRecord& record, std::int64_t count);
    // Every record was deleted: the count is 0, and recordsDeleted() is raised at once.
    void deleteRecords();

    // Lamp and heater changes since the last call, oldest first (kept until taken, at
    // most a bounded number: the oldest are dropped beyond it).
    std::vector<Transition> takeTransitions();
    static constexpr std::size_t transitionsKept = 4096;

    // While kept (the alarms ask for them), every lamp change as the pass made it, oldest
    // first, until taken; at most transitionsKept (the oldest are dropped beyond it). Lamp
    // changes within one round of events are announced together, and the alarms must see
    // a reading that left its band and came back within it.
    void keepBandCrossings(bool keep);
    std::vector<BandCrossing> takeBandCrossings();

    // Announces what changed now instead of after the current event (for tests and
    // for code that must see the announcement before it goes on).
    void flushChanges();

signals:
    void changed(StationModel::Changes what);
    void recordLogged(const LoggedRecord& record);
    void recordsDeleted();

private:
    void mark(Change change);
    void noteTransition(int chan, Transition::Kind kind, bool on);

    std::array<ChannelState, protocol::channelCount> channels_{};
    std::uint64_t passInputs_ = 0;
    FrameAssembler frame_;
    PortState port_ = PortState::Closed;
    std::int16_t portNumber_ = 1;
    std::int64_t recordCount_ = 0;
    std::int64_t lastSerial_ = 0;
    bool recordCountShown_ = false;
    GridState grid_{2, 10};
    std::vector<Transition> transitions_;
    bool keepCrossings_ = false;
    std::vector<BandCrossing> crossings_;
    Changes pending_;
    // A timer rather than a posted call: it needs no wake-up of the event loop.
    QTimer flushTimer_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(StationModel::Changes)
