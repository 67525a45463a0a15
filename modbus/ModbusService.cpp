#include "modbus/ModbusService.h"

#include "model/Reports.h"
#include "model/StationModel.h"

#include <QMetaObject>
#include <QPointer>
#include <arpa/inet.h>
#include <netinet/in.h>

using Source = Reports::Source;

namespace {

// An address of this machine's loopback interface: 127.0.0.0/8, ::1, or 127.x.y.z written
// as an IPv4-mapped IPv6 address.
bool isLoopback(const QString& address) {
    const QByteArray text = address.toLatin1();
    in_addr v4{};
    if (::inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.constData(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool isEveryInterface(const QString& address) {
    const QByteArray text = address.toLatin1();
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, text.constData(), &v4) == 1)
        return v4.s_addr == htonl(INADDR_ANY);
    return ::inet_pton(AF_INET6, text.constData(), &v6) == 1 && IN6_IS_ADDR_UNSPECIFIED(&v6);
}

} // namespace

QString ModbusService::writesWarning(const ModbusSettings& settings, std::uint16_t port) {
    if (!settings.allowWrites || isLoopback(settings.address))
        return {};
    const QString where = isEveryInterface(settings.address)
                              ? QStringLiteral("every network interface (%1)").arg(settings.address)
                              : settings.address;
    return QStringLiteral("The Modbus server listens on %1 port %2 with allow_writes = true: "
                          "every machine that can reach it may change the limits and set "
                          "points, and so drive the heaters. Let only the machines that need it "
                          "reach port %2 (a firewall rule), or set address in [modbus] to this "
                          "machine's address on a private network (127.0.0.1 for this machine "
                          "alone).")
        .arg(where)
        .arg(port);
}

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
    if (const QString warning = writesWarning(settings_, server_->port()); !warning.isEmpty())
        reports_.notice(Source::Modbus, warning);
    return true;
}

void ModbusService::stop() {
    server_.reset();
}

void ModbusService::publish() {
    server_->publish(registers::imageOf(model_.snapshot()), writesApplied_);
}

void ModbusService::apply(const std::vector<registers::SettingWrite>& writes, std::uint64_t batch) {
    registers::applyWrites(model_, writes);
    writesApplied_ = batch;
    publish();
}
