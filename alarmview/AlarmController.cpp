#include "alarmview/AlarmController.h"

#include "alarms/AlarmTexts.h"
#include "alarms/Alarms.h"
#include "alarmview/AlarmWindow.h"
#include "model/StationReports.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QWidget>

namespace {

// The alarm lamp's colours, inside and outside the band.
const QColor inBand(0, 180, 0);
const QColor outOfBand(255, 0, 0);

QIcon lampIcon(const QColor& colour) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, std::max(1.0, size / 16.0)));
        painter.setBrush(colour);
        const double margin = size / 8.0;
        painter.drawEllipse(QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

AlarmController::AlarmController(Alarms& alarms, QWidget& mainWindow)
    : QObject(&mainWindow)
    , alarms_(alarms)
    , mainWindow_(mainWindow) {
    alarms_.offerShowing(true);
    connect(&alarms_, &Alarms::showRequested, this, &AlarmController::showAlarms);
    connect(&alarms_, &Alarms::eventsCounted, this, [](const std::vector<AlarmEvent>& events) {
        for (const AlarmEvent& event : events)
            writeReportLine(eventLine(event));
    });
    auto* keys = new QShortcut(QKeySequence(QString::fromLatin1(shortcut)), &mainWindow_);
    connect(keys, &QShortcut::activated, this, &AlarmController::showAlarms);

    if (QGuiApplication::platformName() != QLatin1String("offscreen") &&
        QSystemTrayIcon::isSystemTrayAvailable()) {
        menu_ = new QMenu;
        connect(menu_->addAction(QStringLiteral("Show alarms")), &QAction::triggered, this,
                &AlarmController::showAlarms);
        tray_ = new QSystemTrayIcon(this);
        tray_->setContextMenu(menu_);
        connect(tray_, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger ||
                        reason == QSystemTrayIcon::DoubleClick)
                        showAlarms();
                });
        connect(&alarms_, &Alarms::activeChanged, this, &AlarmController::showState);
        showState();
        tray_->show();
    }
}

AlarmController::~AlarmController() {
    alarms_.offerShowing(false);
    delete window_;
    delete menu_;
}

AlarmWindow* AlarmController::window() const {
    return window_;
}

void AlarmController::showAlarms() {
    if (!window_)
        window_ = new AlarmWindow(alarms_, &mainWindow_);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void AlarmController::showState() {
    QStringList inAlarm;
    for (int chan = 0; chan < AlarmJudge::channelCount; ++chan)
        if (alarms_.state(chan).active)
            inAlarm << channelCaption(chan);
    tray_->setIcon(lampIcon(inAlarm.isEmpty() ? inBand : outOfBand));
    tray_->setToolTip(inAlarm.isEmpty() ? QStringLiteral("Calvenor: no channel is in alarm")
                                        : QStringLiteral("Calvenor: in alarm: ") +
                                              inAlarm.join(QStringLiteral(", ")));
}
