#pragma once

#include "alarms/AlarmEvent.h"

#include <QAbstractTableModel>
#include <deque>
#include <vector>

// The alarm events to list, newest first: the newest `kept` of the record file, read when
// it is opened, and each event as it is stored. Delete all empties it.
class AlarmList : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Time, Sensor, Event, Value, Since, ColumnCount };
    // The event of a row, for the views.
    static constexpr int EventKindRole = Qt::UserRole;

    static constexpr int kept = 1000;

    explicit AlarmList(QObject* parent = nullptr);

    // newest first
    void reset(const std::vector<AlarmEvent>& events);
    // In the order they happened.
    void add(const std::vector<AlarmEvent>& events);
    const AlarmEvent& eventAt(int row) const { return events_[std::size_t(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::deque<AlarmEvent> events_; // newest first
};
