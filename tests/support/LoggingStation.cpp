#include "support/LoggingStation.h"

#include "remote/Backlog.h"
#include "trend/TransitionLog.h"
#include "trend/TrendSummary.h"

#include <QTimeZone>
#include <algorithm>

const QDateTime LoggingStation::firstFrame(QDate(2026, 3, 2), QTime(8, 0), QTimeZone(3600));

LoggingStation::LoggingStation(const QString& path, Beside beside, int changeEvery)
    : log_(model_, path, [this] { return clock_; })
    , path_(path)
    , beside_(beside)
    , changeEvery_(std::max(changeEvery, 1)) {}

LoggingStation::~LoggingStation() = default;

void LoggingStation::open() {
    log_.open();
    log_.load();
    attach();
    if (beside_ == Beside::Publishing) {
        backlog_ = std::make_unique<Backlog>(path_);
        backlog_->openRange();
    }
}

void LoggingStation::logFrame() {
    const std::int64_t serial = model_.lastSerial() + 1;
    for (int chan = 0; chan < StationModel::channelCount; ++chan) {
        const double reading = 20.0 + double((serial * 3 + chan * 5) % 17) / 2;
        model_.setValue(chan, QString::number(reading, 'f', 1), reading);
    }
    if (serial % changeEvery_ == 0) {
        const bool odd = (serial / StationModel::channelCount) % 2 != 0;
        model_.setLamp(int(serial % StationModel::channelCount),
                       odd ? Lamp::InBand : Lamp::OutOfBand);
        model_.setHeater(int((serial + 3) % StationModel::channelCount),
                         odd ? Heater::Off : Heater::On);
    }
    clock_ = firstFrame.addSecs(serial);
    log_.logFrame();
}

void LoggingStation::deleteAll() {
    log_.deleteAll();
    attach();
}

void LoggingStation::attach() {
    if (beside_ == Beside::Nothing)
        return;
    if (summary_)
        summary_->attach(log_.store());
    else
        summary_ = std::make_unique<TrendSummary>(log_.store());
    if (transitions_)
        transitions_->attach(log_.store());
    else
        transitions_ = std::make_unique<TransitionLog>(log_.store(), model_);
}
