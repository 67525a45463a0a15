#include "alarmview/AlarmWindow.h"

#include "alarms/AlarmList.h"
#include "alarms/AlarmTexts.h"
#include "alarms/Alarms.h"

#include <QDateTime>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

const QColor alarmColour(192, 0, 0);
const QColor overColour(0, 128, 0);

// The list with an alarm's rows in red and the rows of its end in green.
class ColouredList : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::ForegroundRole)
            return QIdentityProxyModel::data(index, role);
        const bool alarm = QIdentityProxyModel::data(index, AlarmList::EventKindRole).toInt() ==
                           int(AlarmKind::Leaving);
        return alarm ? alarmColour : overColour;
    }
};

QString standing(int chan, const AlarmState& state) {
    return QStringLiteral("%1 %2 %3 since %4")
        .arg(channelCaption(chan), state.limit == AlarmLimit::Low
                                       ? QStringLiteral("below its low limit")
                                       : QStringLiteral("above its high limit"))
        .arg(state.limitValue)
        .arg(QDateTime::fromMSecsSinceEpoch(state.sinceMs)
                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

} // namespace

AlarmWindow::AlarmWindow(Alarms& alarms, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , alarms_(alarms) {
    setObjectName(QStringLiteral("AlarmWindow"));
    setWindowTitle(QStringLiteral("Calvenor Alarms"));
    resize(720, 400);

    now_ = new QLabel(this);
    now_->setObjectName(QStringLiteral("alarmsNow"));
    now_->setWordWrap(true);
    QFont bold = now_->font();
    bold.setBold(true);
    now_->setFont(bold);

    auto* coloured = new ColouredList(this);
    coloured->setSourceModel(&alarms_.list());
    table_ = new QTableView(this);
    table_->setModel(coloured);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    // Every column as wide as its texts, the last one to the window's edge.
    const auto fit = [this] {
        for (int column = 0; column + 1 < AlarmList::ColumnCount; ++column)
            table_->resizeColumnToContents(column);
    };
    fit();
    connect(&alarms_.list(), &QAbstractItemModel::rowsInserted, table_, fit);
    connect(&alarms_.list(), &QAbstractItemModel::modelReset, table_, fit);

    auto* note = new QLabel(
        QStringLiteral("The newest %1 events; every event is in table alarm_events of the "
                       "record file.")
            .arg(AlarmList::kept),
        this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(note, 1);
    bottom->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(now_);
    layout->addWidget(table_, 1);
    layout->addLayout(bottom);

    connect(&alarms_, &Alarms::activeChanged, this, &AlarmWindow::showNow);
    connect(&alarms_, &Alarms::eventsCounted, this, &AlarmWindow::showNow);
    showNow();
}

void AlarmWindow::showNow() {
    QStringList inAlarm;
    for (int chan = 0; chan < AlarmJudge::channelCount; ++chan)
        if (const AlarmState state = alarms_.state(chan); state.active)
            inAlarm << standing(chan, state);
    QPalette palette = now_->palette();
    palette.setColor(QPalette::WindowText,
                     inAlarm.isEmpty() ? palette.color(QPalette::Text) : alarmColour);
    now_->setPalette(palette);
    now_->setText(inAlarm.isEmpty() ? QStringLiteral("No channel is in alarm.")
                                    : QStringLiteral("In alarm: ") +
                                          inAlarm.join(QStringLiteral("; ")) + QLatin1Char('.'));
}
