#include "alarms/AlarmList.h"

#include "alarms/AlarmTexts.h"

AlarmList::AlarmList(QObject* parent)
    : QAbstractTableModel(parent) {}

void AlarmList::reset(const std::vector<AlarmEvent>& events) {
    beginResetModel();
    events_.assign(events.begin(),
                   events.begin() + std::ptrdiff_t(std::min<std::size_t>(events.size(), kept)));
    endResetModel();
}

void AlarmList::add(const std::vector<AlarmEvent>& events) {
    if (events.empty())
        return;
    const auto count = int(std::min<std::size_t>(events.size(), kept));
    beginInsertRows({}, 0, count - 1);
    for (auto it = events.end() - count; it != events.end(); ++it)
        events_.push_front(*it);
    endInsertRows();
    if (events_.size() > std::size_t(kept)) {
        beginRemoveRows({}, kept, int(events_.size()) - 1);
        events_.resize(std::size_t(kept));
        endRemoveRows();
    }
}

int AlarmList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(events_.size());
}

int AlarmList::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant AlarmList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(events_.size()))
        return {};
    const AlarmEvent& e = events_[std::size_t(index.row())];
    if (role == EventKindRole)
        return int(e.kind);
    if (role == Qt::TextAlignmentRole && index.column() == Value)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const bool low = e.limit == AlarmLimit::Low;
    switch (index.column()) {
    case Time:
        return eventTime(e.atMs);
    case Sensor:
        return channelCaption(e.channel);
    case Event:
        if (e.kind == AlarmKind::Leaving)
            return (low ? QStringLiteral("below low limit %1")
                        : QStringLiteral("above high limit %1"))
                .arg(e.limitValue);
        return (low ? QStringLiteral("back above low limit %1")
                    : QStringLiteral("back below high limit %1"))
            .arg(e.limitValue);
    case Value:
        return readingText(e.value);
    case Since:
        return eventTime(e.sinceMs);
    default:
        return {};
    }
}

QVariant AlarmList::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Time:
        return QStringLiteral("Time");
    case Sensor:
        return QStringLiteral("Sensor");
    case Event:
        return QStringLiteral("Event");
    case Value:
        return QStringLiteral("Reading");
    case Since:
        return QStringLiteral("Outside or back since");
    default:
        return {};
    }
}
