#include "graph/StateStrip.h"

#include <QPainter>
#include <algorithm>

namespace {

const QColor heaterOn(230, 80, 20);
const QColor lampRed(255, 0, 0);
const QColor offTint(225, 225, 225);

} // namespace

StateStrip::StateStrip(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("stateStrip"));
    setAutoFillBackground(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize StateStrip::sizeHint() const {
    return {400, 2 * rowHeight + 8};
}

void StateStrip::clear() {
    channel_.clear();
    heater_.clear();
    lamp_.clear();
    covered_.clear();
    update();
}

void StateStrip::show(const QString& channel, const QColor& colour, std::vector<StripState> heater,
                      std::vector<StripState> lamp, std::vector<std::pair<int, int>> covered,
                      int left, int width) {
    channel_ = channel;
    colour_ = colour;
    setToolTip(tr("%1: when its heater was on, and when its alarm lamp was red").arg(channel));
    heater_ = std::move(heater);
    lamp_ = std::move(lamp);
    covered_ = std::move(covered);
    left_ = left;
    width_ = width;
    update();
}

void StateStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect labels(0, 4, std::max(left_ - 6, 0), rowHeight);
    if (channel_.isEmpty()) {
        painter.drawText(rect(), Qt::AlignCenter,
                         tr("Click a curve to see when its heater was on and its alarm red"));
        return;
    }
    painter.setPen(colour_);
    painter.drawText(labels, Qt::AlignRight | Qt::AlignVCenter, tr("Heater"));
    painter.drawText(labels.translated(0, rowHeight), Qt::AlignRight | Qt::AlignVCenter,
                     tr("Alarm"));

    // Each covered stretch, column by column, in runs of one state.
    auto row = [&](const std::vector<StripState>& states, int top, const QColor& on) {
        for (const auto& [from, to] : covered_) {
            const int first = std::max(from, 0);
            const int last = std::min(to, int(states.size()) - 1);
            for (int x = first; x <= last;) {
                const StripState state = states[size_t(x)];
                int end = x + 1;
                while (end <= last && states[size_t(end)] == state)
                    ++end;
                const QRect run(left_ + x, top, end - x, rowHeight - 2);
                if (state == StripState::On)
                    painter.fillRect(run, on);
                else if (state == StripState::Off)
                    painter.fillRect(run.adjusted(0, rowHeight / 2, 0, 0), offTint);
                else if (state == StripState::Both)
                    painter.fillRect(run.adjusted(0, rowHeight / 3, 0, 0), on);
                x = end;
            }
        }
    };
    row(heater_, 4, heaterOn);
    row(lamp_, 4 + rowHeight, lampRed);
}
