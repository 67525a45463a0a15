/*
 * Builds a station around a record file in the test's folder and drives it through start, ticks,
 * logging, deletion and restart. The store's recordset writes the file and the model is told of
 * each record; pending() looks at the same file through a Backlog of its own. startUp() has to
 * come before tick(), which uses the object it makes.
 */
#include "RemoteStation.h"

#include "remote/Publisher.h"

#include <QFile>
#include <QTest>

RemoteStation::RemoteStation(const QString& folder, TimeUnit unit)
    : unit(unit)
    , folder_(folder) {
    store_ = LogStore::open(storePath());
    records_ = store_->openRecordset();
}

RemoteStation::~RemoteStation() {
    end();
}

void RemoteStation::writeSettings(const QByteArray& text, QFileDevice::Permissions permissions) {
    QFile file(settingsPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
    file.close();
    QVERIFY(file.setPermissions(permissions));
}

QByteArray RemoteStation::remoteSection(int port, const QByteArray& extra, const QByteArray& scheme,
                                        const QByteArray& host) {
    return "[remote]\nurl = " + scheme + "://" + host + ':' + QByteArray::number(port) +
           "\nstation = lab-1\n" + extra;
}

void RemoteStation::startUp() {
    remote = std::make_unique<RemoteLogging>(model, reports, settingsPath(), storePath(), unit);
    // Connected before startUp(), so that a change announced during it already reaches the box.
    QObject::connect(remote.get(), &RemoteLogging::publishingChanged, remote.get(),
                     [this](bool on) { box_ = on; });
    remote->startUp();
}

void RemoteStation::end() {
    remote.reset();
    box_ = false;
}

void RemoteStation::restart() {
    // Remote logging goes first, then the recordset and the store it came from. The model stays,
    // and its count carries the numbering on.
    end();
    records_.reset();
    store_.reset();
    store_ = LogStore::open(storePath());
    records_ = store_->openRecordset();
    startUp();
}

void RemoteStation::tick(bool on) {
    // Set before the call, so that a publishingChanged sent during it has the last word.
    box_ = on;
    remote->setPublishing(on);
}

LoggedRecord RemoteStation::log(const QDateTime& at) {
    const std::int64_t serial = model.recordCount() + 1;
    LogRecord record;
    record.srNo = QString::number(serial);
    record.timeAndDate = at.isValid() ? at : QDateTime::currentDateTime();
    // Record 2 gets 0.5, -3.0, -6.5 and so on down to -24.0, all exact in binary.
    for (int k = 0; k < 8; ++k)
        record.temps[std::size_t(k)] = double(serial) * 0.25 - 3.5 * k;
    records_->append(record);

    LoggedRecord logged;
    logged.srNo = serial;
    logged.time = record.timeAndDate;
    logged.temps = record.temps;
    model.logRecord(logged, serial);
    return logged;
}

void RemoteStation::log(int records, const QDateTime& at) {
    for (int i = 0; i < records; ++i)
        log(at);
}

void RemoteStation::deleteAll() {
    store_->deleteAll();
    records_ = store_->openRecordset();
    model.deleteRecords();
}

std::int64_t RemoteStation::pending() const {
    Backlog backlog(storePath());
    return backlog.pending();
}
