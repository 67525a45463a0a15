/*
 * Holds the station's state and announces its changes. A setter compares with the stored value
 * and, on a difference, stores the new one and marks a flag; the flags gather in pending_ until a
 * single-shot timer runs flushChanges(), which emits them as one set. Logged and deleted records
 * are also signalled at once. Lamp and heater changes go into bounded lists as well, which callers
 * empty by taking them.
 */
#include "model/StationModel.h"

StationModel::StationModel(QObject* parent)
    : QObject(parent) {
    flushTimer_.setSingleShot(true);
    // With an interval of 0 the timer fires once control is back in the event loop, so the setters
    // called before that share one announcement.
    flushTimer_.setInterval(0);
    connect(&flushTimer_, &QTimer::timeout, this, &StationModel::flushChanges);
}

StationSnapshot StationModel::snapshot() const {
    return {channels_, port_, portNumber_, recordCount_, lastSerial_};
}

void StationModel::mark(Change change) {
    pending_ |= change;
    if (!flushTimer_.isActive())
        flushTimer_.start();
}

void StationModel::flushChanges() {
    flushTimer_.stop();
    const Changes what = pending_;
    // Cleared before the signal, so a change made by a receiver of changed() starts the timer
    // again and is announced in a later round instead of being lost.
    pending_ = {};
    if (what)
        emit changed(what);
}

void StationModel::setValue(int chan, const QString& value, double reading) {
    ChannelState& c = channels_.at(std::size_t(chan));
    // The text decides what is a change: "5.0" after "5" marks Readings, but with an equal reading
    // it leaves passInputs_ alone. The first value goes through even if it is empty.
    if (c.received && c.value == value)
        return;
    c.received = true;
    c.value = value;
    if (c.reading != reading)
        ++passInputs_;
    c.reading = reading;
    mark(Readings);
}

void StationModel::setLow(int chan, std::int16_t low) {
    std::int16_t& stored = channels_.at(std::size_t(chan)).low;
    if (stored == low)
        return;
    stored = low;
    ++passInputs_;
    mark(Settings);
}

void StationModel::setHigh(int chan, std::int16_t high) {
    std::int16_t& stored = channels_.at(std::size_t(chan)).high;
    if (stored == high)
        return;
    stored = high;
    ++passInputs_;
    mark(Settings);
}

void StationModel::setSetPoint(int chan, std::int16_t setPoint) {
    std::int16_t& stored = channels_.at(std::size_t(chan)).setPoint;
    if (stored == setPoint)
        return;
    stored = setPoint;
    ++passInputs_;
    mark(Settings);
}

void StationModel::setLamp(int chan, Lamp lamp) {
    Lamp& shown = channels_.at(std::size_t(chan)).lamp;
    if (shown == lamp)
        return;
    // The start colour is no state of the channel: leaving it for green is no change.
    if (shown != Lamp::Start || lamp == Lamp::OutOfBand)
        noteTransition(chan, Transition::Kind::Lamp, lamp == Lamp::OutOfBand);
    shown = lamp;
    // Unlike transitions_, this list also gets the step from the start colour to green.
    if (keepCrossings_) {
        const ChannelState& c = channels_[std::size_t(chan)];
        if (crossings_.size() == transitionsKept)
            crossings_.erase(crossings_.begin());
        // Reading and limits are copied now, since setters may change them before the crossing is
        // taken.
        crossings_.push_back({chan, lamp == Lamp::OutOfBand, c.received, c.reading, c.low, c.high});
    }
    mark(Lamps);
}

void StationModel::setHeater(int chan, Heater heater) {
    Heater& shown = channels_.at(std::size_t(chan)).heater;
    if (shown == heater)
        return;
    // Going from None to Off only gives the indicator its first picture and is not noted; None to
    // On is.
    if (shown != Heater::None || heater == Heater::On)
        noteTransition(chan, Transition::Kind::Heater, heater == Heater::On);
    shown = heater;
    mark(Heaters);
}

void StationModel::noteTransition(int chan, Transition::Kind kind, bool on) {
    if (transitions_.size() == transitionsKept)
        transitions_.erase(transitions_.begin());
    transitions_.push_back({chan, QDateTime::currentDateTimeUtc(), kind, on});
}

std::vector<Transition> StationModel::takeTransitions() {
    std::vector<Transition> taken;
    taken.swap(transitions_);
    return taken;
}

void StationModel::keepBandCrossings(bool keep) {
    keepCrossings_ = keep;
    if (!keep)
        crossings_.clear();
}

std::vector<BandCrossing> StationModel::takeBandCrossings() {
    std::vector<BandCrossing> taken;
    taken.swap(crossings_);
    return taken;
}

void StationModel::setPort(PortState state) {
    if (port_ == state)
        return;
    port_ = state;
    mark(Port);
}

void StationModel::setPortNumber(std::int16_t number) {
    if (portNumber_ == number)
        return;
    portNumber_ = number;
    mark(Port);
}

void StationModel::setRecords(std::int64_t count, std::int64_t lastSerial) {
    // Until a count has been shown, even 0 and 0 go through, so the first call always marks
    // Records.
    if (recordCountShown_ && recordCount_ == count && lastSerial_ == lastSerial)
        return;
    recordCountShown_ = true;
    recordCount_ = count;
    lastSerial_ = lastSerial;
    mark(Records);
}

void StationModel::logRecord(const LoggedRecord& record, std::int64_t count) {
    // Stored before the signal, so receivers of recordLogged() already read the new count and
    // serial number.
    setRecords(count, record.srNo);
    emit recordLogged(record);
}

void StationModel::deleteRecords() {
    setRecords(0, 0);
    emit recordsDeleted();
}
