#pragma once

#include "trend/TransitionLog.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <utility>
#include <vector>

// Under the chart, for the chosen channel: when its heater was on and when its alarm lamp
// was red, one pixel column per column of the plot area above, shown only where there
// are records.
class StateStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 14;

    explicit StateStrip(QWidget* parent = nullptr);

    // Nothing chosen: the strip says how to choose.
    void clear();
    // left and width: the plot area's, in this widget's coordinates.
    void show(const QString& channel, const QColor& colour, std::vector<StripState> heater,
              std::vector<StripState> lamp, std::vector<std::pair<int, int>> covered, int left,
              int width);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString channel_;
    QColor colour_;
    std::vector<StripState> heater_;
    std::vector<StripState> lamp_;
    std::vector<std::pair<int, int>> covered_;
    int left_ = 0;
    int width_ = 0;
};
