#include "graph/GraphController.h"

#include "graph/GraphWindow.h"
#include "settings/StateFile.h"
#include "trend/TrendSummary.h"

#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>

namespace {

using Source = Reports::Source;

} // namespace

GraphController::GraphController(StationModel& model, QCheckBox& box, const SettingsFile& settings,
                                 StateFile& state, Reports& reports, QObject* parent)
    : QObject(parent)
    , model_(model)
    , box_(box)
    , stateFile_(state)
    , settings_(settings, state)
    , reports_(reports) {
    connect(&box_, &QCheckBox::toggled, this, [this](bool ticked) {
        if (ticked)
            open();
        else
            close();
    });
}

GraphController::~GraphController() {
    close();
}

GraphWindow* GraphController::window() const {
    return window_;
}

void GraphController::follow(TrendSummary* summary) {
    if (summary != summary_)
        close();
    summary_ = summary;
    if (summary_)
        summary_->setBuildEnded([this] {
            if (!summary_->problem().isEmpty())
                reports_.report(
                    Source::Graph,
                    tr("The graph cannot summarize the record file %1: %2.")
                        .arg(QDir::toNativeSeparators(summary_->path()), summary_->problem()));
            if (window_)
                window_->redraw();
        });
    if (window_)
        window_->redraw();
}

void GraphController::setChannelNames(const ChannelNames& names) {
    names_ = names;
    if (window_)
        window_->setChannelNames(names_);
}

void GraphController::open() {
    if (window_ || !summary_) {
        if (!summary_)
            box_.setChecked(false);
        return;
    }
    try {
        window_ = new GraphWindow(*summary_, model_, reports_);
    } catch (const sqlite::Error& error) {
        reports_.report(Source::Graph,
                        tr("The graph cannot read the record file %1: %2.")
                            .arg(QDir::toNativeSeparators(summary_->path()), error.reason()));
        box_.setChecked(false);
        return;
    }
    window_->setChannelNames(names_);
    // A log from before the summary was kept is summarized now, once, off this thread.
    summary_->build();
    window_->resize(settings_.size());
    if (const auto place = settings_.place()) {
        // Only where a screen still shows it.
        const QRect wanted(*place, settings_.size());
        for (const QScreen* screen : QGuiApplication::screens()) {
            if (screen->availableGeometry().intersects(wanted)) {
                window_->move(*place);
                break;
            }
        }
    }
    connect(window_, &GraphWindow::closed, this, [this] {
        if (!window_)
            return;
        remember(*window_);
        window_->deleteLater();
        window_ = nullptr;
        box_.setChecked(false);
    });
    window_->show();
    window_->redraw();
}

void GraphController::close() {
    if (!window_)
        return;
    GraphWindow* window = window_;
    window_ = nullptr;
    remember(*window);
    delete window;
}

void GraphController::remember(const GraphWindow& window) {
    if (settings_.remember(QRect(window.pos(), window.size())))
        return;
    reports_.reportStreak(
        Source::Settings,
        tr("The graph window's size and place cannot be kept in %1: %2.")
            .arg(QDir::toNativeSeparators(stateFile_.path()), stateFile_.problem()));
}
