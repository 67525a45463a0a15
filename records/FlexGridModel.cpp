#include "records/FlexGridModel.h"

#include "records/GridState.h"

#include <algorithm>
#include <stdexcept>

FlexGridModel::FlexGridModel(const GridState& state, QObject* parent)
    : QAbstractTableModel(parent)
    , state_(state) {}

int FlexGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shownRows_;
}

int FlexGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : state_.cols();
}

Qt::ItemFlags FlexGridModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

Qt::Alignment FlexGridModel::alignment(int code) {
    static constexpr Qt::Alignment horizontal[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
    static constexpr Qt::Alignment vertical[] = {Qt::AlignTop, Qt::AlignVCenter, Qt::AlignBottom};
    if (code < 0 || code > 8)
        return Qt::AlignLeft | Qt::AlignVCenter; // general
    return horizontal[code / 3] | vertical[code % 3];
}

QVariant FlexGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const int row = topRow_ + index.row();
    const int col = index.column();
    switch (role) {
    case Qt::DisplayRole:
        try {
            return state_.text(row, col);
        } catch (const std::exception& failure) {
            emit readFailed(QString::fromUtf8(failure.what()));
            return QString();
        }
    case Qt::FontRole:
        if (state_.bold(row, col)) {
            QFont bold = font_;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(alignment(state_.colAlignment(col)));
    default:
        return {};
    }
}

QVariant FlexGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= state_.cols())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return state_.text(0, section);
    case Qt::FontRole: {
        QFont font = font_;
        font.setBold(state_.bold(0, section));
        return font;
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(alignment(state_.colAlignment(section)));
    default:
        return {};
    }
}

void FlexGridModel::setWindow(int topRow, int pageRows) {
    if (topRow == topRow_ && pageRows == pageRows_) {
        fitRowCount();
        return;
    }
    topRow_ = topRow;
    pageRows_ = pageRows;
    allChanged();
}

void FlexGridModel::setFont(const QFont& font) {
    font_ = font;
    allChanged();
}

void FlexGridModel::fitRowCount() {
    const int rows = std::clamp(state_.rows() - topRow_, 0, pageRows_);
    if (rows > shownRows_) {
        beginInsertRows({}, shownRows_, rows - 1);
        shownRows_ = rows;
        endInsertRows();
    } else if (rows < shownRows_) {
        beginRemoveRows({}, rows, shownRows_ - 1);
        shownRows_ = rows;
        endRemoveRows();
    }
}

void FlexGridModel::cellChanged(int row, int col) {
    if (row == 0)
        emit headerDataChanged(Qt::Horizontal, col, col);
    else if (row >= topRow_ && row < topRow_ + shownRows_)
        emit dataChanged(index(row - topRow_, col), index(row - topRow_, col));
}

void FlexGridModel::rowsChanged(int first, int last) {
    const int from = std::max(first, topRow_) - topRow_;
    const int to = std::min(last, topRow_ + shownRows_ - 1) - topRow_;
    if (from <= to)
        emit dataChanged(index(from, 0), index(to, state_.cols() - 1));
}

void FlexGridModel::allChanged() {
    fitRowCount();
    emit headerDataChanged(Qt::Horizontal, 0, state_.cols() - 1);
    if (shownRows_ > 0)
        emit dataChanged(index(0, 0), index(shownRows_ - 1, state_.cols() - 1));
}
