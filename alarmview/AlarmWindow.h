#pragma once

#include <QWidget>

class Alarms;
class QLabel;
class QTableView;

// "Calvenor Alarms": which channels are in alarm now, and the alarm events newest first
// (an alarm in red, its end in green), from the station's alarms.
class AlarmWindow : public QWidget {
    Q_OBJECT
public:
    explicit AlarmWindow(Alarms& alarms, QWidget* parent = nullptr);

    QLabel* now() const { return now_; }
    QTableView* table() const { return table_; }

private:
    void showNow();

    Alarms& alarms_;
    QLabel* now_ = nullptr;
    QTableView* table_ = nullptr;
};
