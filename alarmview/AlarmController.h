#pragma once

#include <QObject>
#include <QPointer>

class AlarmWindow;
class Alarms;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// The alarms in the window front: the window "Calvenor Alarms", opened from the tray icon,
// from "Show alarms" on a desktop notification, or with Ctrl+Shift+A in the main window;
// and a tray icon, where the desktop has a tray, that shows whether any channel is in
// alarm (a red lamp) or none (a green one). Each event is also a line on standard error.
class AlarmController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* shortcut = "Ctrl+Shift+A";

    AlarmController(Alarms& alarms, QWidget& mainWindow);
    ~AlarmController() override;

    void showAlarms();
    AlarmWindow* window() const;
    // None where the desktop has no tray, or on the offscreen platform.
    QSystemTrayIcon* tray() const { return tray_; }

private:
    void showState();

    Alarms& alarms_;
    QWidget& mainWindow_;
    QPointer<AlarmWindow> window_;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* menu_ = nullptr;
};
