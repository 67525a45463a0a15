/*
 * Holds the state of the station and announces changes in batches. A setter that really changes
 * something marks the kind of change in pending_, and flushChanges() emits all gathered kinds as
 * one changed() signal. Lamp and heater switches are also noted one by one, in a list that
 * takeTransitions() empties.
 */
#include "station/StationModel.h"

#include <QMetaObject>

StationModel::StationModel(QObject* parent)
    : QObject(parent) {}

StationSnapshot StationModel::snapshot() const {
    return {channels_, port_, portNumber_, recordCount_, lastSerial_};
}

void StationModel::mark(Change change) {
    // Only the first mark queues a flush: three new low limits and a lamp change before the event
    // loop turns give one changed() with Settings and Lamps.
    pending_ |= change;
    if (flushQueued_)
        return;
    flushQueued_ = true;
    QMetaObject::invokeMethod(this, &StationModel::flushChanges, Qt::QueuedConnection);
}

void StationModel::flushChanges() {
    flushQueued_ = false;
    const Changes what = pending_;
    // Emptied before the signal, so that a slot calling a setter starts a new batch and its change
    // is not lost. When the flush was called directly, the one still queued finds nothing pending
    // and emits nothing.
    pending_ = {};
    if (what)
        emit changed(what);
}

void StationModel::setValue(int chan, const QString& value, double reading) {
    ChannelState& c = channels_[std::size_t(chan)];
    // The text alone decides: a reading that comes with an unchanged text is not stored.
    if (c.value == value)
        return;
    c.value = value;
    c.reading = reading;
    mark(Readings);
}

void StationModel::setLow(int chan, std::int16_t low) {
    std::int16_t& stored = channels_[std::size_t(chan)].low;
    if (stored == low)
        return;
    stored = low;
    mark(Settings);
}

void StationModel::setHigh(int chan, std::int16_t high) {
    std::int16_t& stored = channels_[std::size_t(chan)].high;
    if (stored == high)
        return;
    stored = high;
    mark(Settings);
}

void StationModel::setSetPoint(int chan, std::int16_t setPoint) {
    std::int16_t& stored = channels_[std::size_t(chan)].setPoint;
    if (stored == setPoint)
        return;
    stored = setPoint;
    mark(Settings);
}

void StationModel::setLamp(int chan, Lamp lamp) {
    Lamp& shown = channels_[std::size_t(chan)].lamp;
    if (shown == lamp)
        return;
    // The start colour is no state of the channel: leaving it for green is no change.
    if (shown != Lamp::Start || lamp == Lamp::OutOfBand)
        noteTransition(chan, Transition::Kind::Lamp, lamp == Lamp::OutOfBand);
    shown = lamp;
    mark(Lamps);
}

void StationModel::setHeater(int chan, Heater heater) {
    Heater& shown = channels_[std::size_t(chan)].heater;
    if (shown == heater)
        return;
    // Going from None to Off is no switch and is not noted, but None to On and On to Off are.
    if (shown != Heater::None || heater == Heater::On)
        noteTransition(chan, Transition::Kind::Heater, heater == Heater::On);
    shown = heater;
    mark(Heaters);
}

void StationModel::noteTransition(int chan, Transition::Kind kind, bool on) {
    // The list is bounded: when full, it gives up its oldest entry for the new one.
    if (transitions_.size() == transitionsKept)
        transitions_.erase(transitions_.begin());
    transitions_.push_back({chan, QDateTime::currentDateTime(), kind, on});
}

std::vector<Transition> StationModel::takeTransitions() {
    std::vector<Transition> taken;
    taken.swap(transitions_);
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
    if (recordCount_ == count && lastSerial_ == lastSerial)
        return;
    recordCount_ = count;
    lastSerial_ = lastSerial;
    mark(Records);
}

void StationModel::logRecord(const LoggedRecord& record, std::int64_t count) {
    // The count is set first, so a slot of recordLogged() already sees it in snapshot(), although
    // changed() may follow later.
    setRecords(count, record.srNo);
    emit recordLogged(record);
}

void StationModel::deleteRecords() {
    setRecords(0, 0);
    emit recordsDeleted();
}
