/*
 * Builds the subsystems around one model and connects them, so that a character from the port can
 * lead to a stored record and a supervision pass. The receive notification goes to the receiver,
 * which calls back logFrame() and superviseChannels(), and failures on the way end in the reports.
 * The constructor reads the settings but does not open the store: setFlex() does that, and
 * followStore() then hands the store to the summary, the lamp and heater history and the alarms.
 * The same hand-over runs again whenever the model says the records were deleted.
 */
#include "station/Station.h"

#include "alarms/AlarmSettings.h"
#include "alarms/AlarmTexts.h"
#include "alarms/Alarms.h"
#include "link/FrameReceiver.h"
#include "link/PortControl.h"
#include "link/PortMapping.h"
#include "link/SerialPort.h"
#include "modbus/ModbusService.h"
#include "modbus/ModbusSettings.h"
#include "records/LocalClock.h"
#include "records/RecordLog.h"
#include "remote/RemoteLogging.h"
#include "remote/RemoteSettings.h"
#include "station/KeptSettings.h"
#include "station/PortsSettings.h"
#include "station/StationSettings.h"
#include "store/RecordFile.h"
#include "store/Sqlite.h"
#include "store/StoreCheck.h"
#include "store/StoreNotices.h"
#include "supervision/ChannelSettings.h"
#include "supervision/ChannelSupervisor.h"
#include "trend/TransitionLog.h"
#include "trend/TrendSummary.h"

#include <QDir>
#include <QFileInfo>

namespace {

using Source = Reports::Source;
using Repeat = Reports::Repeat;

// The program's own files when the record file is the program's; otherwise the settings
// and state files beside the record file.
StationFiles filesFor(const QString& storePath) {
    // The paths are compared as absolute ones, so a relative spelling of the program's record file
    // still gets the program's own settings and state.
    const StationFiles files = StationFiles::forThisProgram();
    if (QFileInfo(files.store).absoluteFilePath() == QFileInfo(storePath).absoluteFilePath())
        return files;
    // For /tmp/a/log.db the settings are /tmp/a/calvenor.ini and the state is
    // /tmp/a/calvenor.state, so two record files in one directory share both.
    const QDir beside = QFileInfo(storePath).dir();
    StationFiles own;
    own.store = storePath;
    own.settings = beside.filePath(QStringLiteral("calvenor.ini"));
    own.state = beside.filePath(QStringLiteral("calvenor.state"));
    return own;
}

} // namespace

Station::Station(SerialPort& port, const QString& storePath, TimeUnit unit, QObject* parent)
    : Station(port, filesFor(storePath), unit, parent) {}

Station::Station(SerialPort& port, const StationFiles& files, TimeUnit unit, QObject* parent)
    : QObject(parent)
    , port_(port)
    , files_(files)
    , settings_(files.settings)
    , state_(files.state) {
    known_ = {{QString::fromLatin1(RemoteSettings::section), RemoteSettings::keys()},
              {QString::fromLatin1(ModbusSettings::section), ModbusSettings::keys()},
              {QString::fromLatin1(StationSettings::section), StationSettings::keys()},
              {QString::fromLatin1(ChannelsSettings::section), ChannelsSettings::keys()},
              {QString::fromLatin1(PortsSettings::section), PortsSettings::keys()},
              {QString::fromLatin1(AlarmSettings::section), AlarmSettings::keys()}};
    // The ports get their devices here, before the port control is built.
    readSharedSettings();
    portControl_ = std::make_unique<PortControl>(model_, port_, unit);
    channelSettings_ = std::make_unique<ChannelSettings>(model_);
    supervisor_ = std::make_unique<ChannelSupervisor>(model_, port_);
    recordLog_ = std::make_unique<RecordLog>(model_, files_.store, LocalClock(), unit);
    receiver_ = std::make_unique<FrameReceiver>(
        model_, port_,
        FrameReceiver::Steps{[this] { logFrame(); }, [this] { superviseChannels(); }});
    modbus_ = std::make_unique<ModbusService>(model_, reports_, ModbusSettings::read(settings_));
    remote_ =
        std::make_unique<RemoteLogging>(model_, reports_, settings_.path(), files_.store, unit);
    kept_ = std::make_unique<KeptSettings>(model_, reports_, state_);
    alarms_ = std::make_unique<Alarms>(model_, reports_);
    // remote_ is looked up at each call, not now. The alarms are declared after remote logging and
    // so are destroyed before it, which keeps this callback from meeting a remote_ that is gone.
    alarms_->setPublishing([this] { return remote_->publishing(); });
    // Comes last, because the handlers set up in it reach into the subsystems built above.
    wire();
}

Station::~Station() {
    // The port belongs to the caller and may outlive the station, while its handler captures this.
    // The signal connections need no such step, since Qt drops them with their receiver.
    port_.setReceiveHandler({});
}

// Has to be called before setFlex(), where the settings file is first reviewed against known_. A
// section added later is still missing from that review.
void Station::knowSettings(const QString& section, const QStringList& keys) {
    known_.insert(section, keys);
}

void Station::wire() {
    port_.setReceiveHandler([this] { MSComm1_OnComm(); });
    // The changes of a burst are announced as it ends, in the wake-up that read it, and
    // not in a round of the event loop of their own.
    connect(&port_, &SerialPort::charactersHandled, &model_, &StationModel::flushChanges);
    connect(&port_, &SerialPort::lost, this, [this](const QString& reason) {
        receiver_->lineLost();
        portControl_->portLost();
        reports_.report(Source::Port, reason);
        emit portChanged();
    });
    // Two waits end here: that for a port that was lost, and that for one that never opened at
    // START. The time away is rounded to whole seconds, so 1499 ms reads as 1 s and 1500 ms as 2
    // s.
    connect(&portControl_->reconnector(), &Reconnector::reconnected, this,
            [this](std::chrono::milliseconds away) {
                const int number = model_.portNumber();
                const QString news = awaitingFirstOpen_
                                         ? QStringLiteral("Serial port %1 (%2) is open after %3 s")
                                         : QStringLiteral("Serial port %1 (%2) is back after %3 s");
                // Cleared once the port is open, so that a later loss and return is told as "back"
                // and not as a first opening.
                awaitingFirstOpen_ = false;
                reports_.recovered(Source::Port, news.arg(number)
                                                     .arg(deviceForPort(number))
                                                     .arg(qRound(double(away.count()) / 1000.0)));
                emit portChanged();
            });
    connect(&StoreNotices::instance(), &StoreNotices::notice, this,
            [this](const QString& message) { reports_.notice(Source::Store, message); });
    // Delete all opens the store again: the summary, the history and the alarms follow it.
    connect(&model_, &StationModel::recordsDeleted, this, [this] {
        alarms_->recordsDeleted();
        followStore();
    });
    connect(alarms_.get(), &Alarms::storedForBroker, remote_.get(),
            &RemoteLogging::noteAlarmsStored);
}

void Station::setFlex() {
    // The record log opens first because followStore() takes the store from it. If open() throws,
    // none of the later steps runs. The alarms get their settings before they are attached to the
    // store, an order that reloadSettings() keeps too.
    recordLog_->open();
    tellAboutSettings();
    applyAlarmSettings();
    followStore();
}

// The sections every front reads: the channels' names and unit, and the ports' devices.
void Station::readSharedSettings() {
    channels_ = ChannelsSettings::read(settings_);
    nameAlarmChannels(channels_.names);
    const PortsSettings ports = PortsSettings::read(settings_);
    ports.apply();
    // Held back for tellAboutSettings(): the constructor runs this before a front can reach the
    // reports.
    portsProblem_ = ports.problem;
}

// Alarms whose section cannot be used as written keep what they had: none at start-up.
void Station::applyAlarmSettings() {
    const AlarmSettings settings = AlarmSettings::read(settings_);
    if (!settings.problem.isEmpty()) {
        reports_.report(Source::Settings,
                        settings.problem + (alarms_->enabled()
                                                ? QStringLiteral(" The alarms keep what they had.")
                                                : QStringLiteral(" The alarms do not start.")));
        return;
    }
    alarms_->apply(settings);
}

void Station::tellAboutSettings() {
    if (!settings_.problem().isEmpty()) {
        reports_.report(Source::Settings,
                        QStringLiteral("The settings file %1 cannot be read: %2. The defaults "
                                       "are used.")
                            .arg(QDir::toNativeSeparators(settings_.path()), settings_.problem()));
        // With an unreadable file there is nothing to review section by section, so this one
        // report stands for all.
        return;
    }
    // Key mistakes, channel problems and port problems go out as a single report, one text below
    // the other. The alarm section is reported apart, by applyAlarmSettings().
    QStringList told;
    for (const QString& text : {settings_.review(known_), channels_.problem, portsProblem_})
        if (!text.isEmpty())
            told << text;
    if (!told.isEmpty())
        reports_.report(Source::Settings, told.join(u'\n'));
}

void Station::followStore() {
    LogStore& store = recordLog_->store();
    // A summary of another file is let go only once its readers have heard of the new one.
    std::unique_ptr<TrendSummary> previous;
    try {
        // For a store at the same path the summary object is kept and only attached anew, so a
        // pointer taken from trend() stays good as long as attaching succeeds. A different path
        // gets a new object.
        if (summary_ && summary_->path() == store.path()) {
            summary_->attach(store);
        } else {
            previous = std::move(summary_);
            summary_ = std::make_unique<TrendSummary>(store);
        }
    } catch (const sqlite::Error& error) {
        previous = std::move(summary_);
        reports_.report(Source::Graph,
                        QStringLiteral("The graph cannot read the record file %1: %2.")
                            .arg(QDir::toNativeSeparators(store.path()), error.reason()));
    }
    // The history needs a store to be built, so it is made at the first opening and attached at
    // later ones. Unlike the summary's errors, an exception from here on is not caught, and
    // storeOpened() is then not emitted.
    if (transitions_)
        transitions_->attach(store);
    else
        transitions_ = std::make_unique<TransitionLog>(store, model_);
    alarms_->attach(store);
    // By now trend() answers with the summary of this store, or with null if it could not be read,
    // so a receiver has to ask again and allow for null.
    emit storeOpened();
}

void Station::checkStore() {
    check_ = std::make_unique<StoreCheck>();
    // Connected before the check starts, so that damage found early is not missed. A second call
    // replaces the earlier check object.
    connect(check_.get(), &StoreCheck::damaged, this,
            [this](const QString& message) { reports_.report(Source::Store, message); });
    check_->start(RecordFile::current(files_.store));
}

void Station::reloadSettings() {
    settings_ = SettingsFile(files_.settings);
    // Has to run before tellAboutSettings(), which reports the channel and port problems found by
    // this reading.
    readSharedSettings();
    tellAboutSettings();
    kept_->setKeeping(channels_.keep);
    applyAlarmSettings();
    try {
        alarms_->attach(recordLog_->store());
    } catch (const StoreFailure&) {
        // Not open yet: the alarms attach when it opens.
    }
    // The old service is stopped first because the assignment below destroys it only after the new
    // one is built. References taken from modbus() before this call are no longer valid after it.
    modbus_->stop();
    modbus_ = std::make_unique<ModbusService>(model_, reports_, ModbusSettings::read(settings_));
}

void Station::fillGrid() {
    recordLog_->load();
}

// The defaults come first and remain wherever nothing is kept: if read() gives no values, they are
// what the channels start with.
void Station::setChannelDefaults() {
    channelSettings_->setDefaults();
    if (channels_.keep) {
        if (const std::optional<KeptSettings::Values> kept = kept_->read()) {
            for (int chan = 0; chan < StationModel::channelCount; ++chan) {
                const StationSettings::Channel& values = (*kept)[std::size_t(chan)];
                // Channels count from 0 here: channel 3 has its low limit at index 6 and its high
                // limit at index 7.
                channelSettings_->setLimit(2 * chan, values.low);
                channelSettings_->setLimit(2 * chan + 1, values.high);
                channelSettings_->setSetPoint(chan, values.setPoint);
            }
        }
    }
    // Keeping is switched last, once the kept values are back in place. Switched on earlier, it
    // could record the defaults over them.
    kept_->setKeeping(channels_.keep);
}

void Station::startFeatures() {
    if (modbus_->settings().autostart && setModbus(true))
        emit modbusChanged(true);
    remote_->startUp();
}

bool Station::start() {
    // Every failed START is reported, even right after another, because each one answers a request
    // of its own.
    if (!reports_.attempt(Source::Port, Repeat::Always, [this] { portControl_->start(); }))
        return false;
    reports_.recovered(Source::Port);
    return true;
}

void Station::startAndAwait() {
    if (start())
        return;
    // Set before the retries begin, so that the reconnected handler words its news as a first
    // opening. portLost() is used here for a port that was never open, because it starts the same
    // retry schedule.
    awaitingFirstOpen_ = true;
    portControl_->portLost();
    emit portChanged();
}

void Station::stop() {
    awaitingFirstOpen_ = false;
    portControl_->stop();
}

void Station::closeForExit() {
    awaitingFirstOpen_ = false;
    portControl_->closeForExit();
}

void Station::setPortNumber(int number) {
    model_.setPortNumber(std::int16_t(number));
}

void Station::setLimit(int index, std::int16_t value) {
    channelSettings_->setLimit(index, value);
}

void Station::setSetPoint(int chan, std::int16_t value) {
    channelSettings_->setSetPoint(chan, value);
}

std::int16_t Station::limit(int index) const {
    return channelSettings_->limit(index);
}

void Station::delRec() {
    reports_.attempt(Source::Store, Repeat::Always, [this] { recordLog_->deleteAll(); });
}

bool Station::setModbus(bool on) {
    if (!on) {
        modbus_->stop();
        return true;
    }
    return modbus_->start();
}

void Station::MSComm1_OnComm() {
    // Set ahead of the attempt, so a character that fails to be handled still counts as received.
    // The attempt reports once per streak because this runs for each notification, and a lasting
    // fault would otherwise repeat its message each time.
    received_ = true;
    reports_.attempt(Source::Port, Repeat::OncePerStreak, [this] { receiver_->takeCharacter(); });
}

// A frame that cannot be stored stays in the grid and is reported once per streak of
// failures; the alarm and heater pass still runs for the character that completed it.
// The first frame stored again says when logging resumed and how many frames were lost.
void Station::logFrame() {
    // This attempt runs inside the port's own attempt in MSComm1_OnComm(), so a failure handled
    // here is counted for the store and not for the port.
    if (reports_.attempt(Source::Store, Repeat::OncePerStreak, [this] { recordLog_->logFrame(); }))
        reports_.recovered(Source::Store, recordLog_->store().takeResumedNews());
}

void Station::superviseChannels() {
    supervisor_->supervise();
}
