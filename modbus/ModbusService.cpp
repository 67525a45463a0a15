#include "modbus/ModbusService.h"

#include "station/Reports.h"
#include "station/StationModel.h"

#include <QMetaObject>
#include <QPointer>

using Source = Reports::Source;

ModbusService::ModbusService(StationModel& model, Reports& reports, const ModbusSettings& settings,
                             QObject* parent)
    : QObject(parent)
    , model_(model)
    , reports_(reports)
    , settings_(settings) {
    limits_.maxClients = settings.maxClients;
    connect(&model_, &StationModel::changed, this, [this] {
        if (server_)
            publish();
    });
}

ModbusService::~ModbusService() = default;

bool ModbusService::start() {
    if (server_)
        return true;
    if (!settings_.problem.isEmpty()) {
        reports_.report(
            Source::Modbus,
            QStringLiteral("Could not start the Modbus server. %1").arg(settings_.problem));
        return false;
    }
    // The server's thread hands its news to this object's thread; whatever is still
    // queued when the object has gone is dropped with it.
    const QPointer<ModbusService> self(this);
    ModbusServer::Events events;
    const std::uint64_t generation = ++generation_;
    events.written = [self, generation](std::vector<registers::SettingWrite> writes,
                                        std::uint64_t batch) {
        QMetaObject::invokeMethod(
            self,
            [self, generation, writes = std::move(writes), batch] {
                // Writes of a server since stopped are not taken: the operator turned it off.
                if (self && self->server_ && self->generation_ == generation)
                    self->apply(writes, batch);
            },
            Qt::QueuedConnection);
    };
    events.failed = [self](const QString& message) {
        QMetaObject::invokeMethod(
            self,
            [self, message] {
                if (self && self->server_)
                    self->reports_.reportStreak(Source::Modbus, message);
            },
            Qt::QueuedConnection);
    };
    events.recovered = [self] {
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (self && self->server_)
                    self->reports_.recovered(Source::Modbus);
            },
            Qt::QueuedConnection);
    };
    writesApplied_ = 0;
    try {
        server_ = std::make_unique<ModbusServer>(
            settings_.address, settings_.port, settings_.allowWrites,
            registers::imageOf(model_.snapshot()), limits_, std::move(events));
    } catch (const ModbusFailure& failure) {
        reports_.report(Source::Modbus, QString::fromStdString(failure.what()));
        return false;
    }
    reports_.recovered(Source::Modbus);
    return true;
}

void ModbusService::stop() {
    server_.reset();
}

void ModbusService::publish() {
    server_->publish(registers::imageOf(model_.snapshot()), writesApplied_);
}

void ModbusService::apply(const std::vector<registers::SettingWrite>& writes, std::uint64_t batch) {
    for (const registers::SettingWrite& w : writes) {
        switch (w.setting) {
        case registers::SettingWrite::Setting::Low:
            model_.setLow(w.channel, w.value);
            break;
        case registers::SettingWrite::Setting::High:
            model_.setHigh(w.channel, w.value);
            break;
        case registers::SettingWrite::Setting::SetPoint:
            model_.setSetPoint(w.channel, w.value);
            break;
        }
    }
    writesApplied_ = batch;
    publish();
}
