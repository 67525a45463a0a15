#include "station/KeptSettings.h"

#include "settings/StateFile.h"
#include "supervision/ChannelSettings.h"

#include <QDir>
#include <QVariantMap>

namespace {

using Source = Reports::Source;
using Channel = StationSettings::Channel;

struct Key {
    const char* name;
    std::int16_t Channel::*value;
};
constexpr std::array<Key, 3> keys{{
    {"low", &Channel::low},
    {"high", &Channel::high},
    {"set_point", &Channel::setPoint},
}};

QString keyOf(const Key& key, int chan) {
    return QString::fromLatin1(key.name) + QString::number(chan + 1);
}

} // namespace

KeptSettings::KeptSettings(StationModel& model, Reports& reports, const StateFile& state,
                           QObject* parent)
    : QObject(parent)
    , model_(model)
    , reports_(reports)
    , state_(state)
    , path_(state.path()) {
    // One writer: the writes reach the file in the order of the changes.
    writer_.setMaxThreadCount(1);
    writer_.setExpiryTimeout(-1);
    connect(&model_, &StationModel::changed, this, &KeptSettings::noteChange);
}

KeptSettings::~KeptSettings() {
    // A change made in the event that ends the program has not been announced yet.
    if (keeping_)
        keep(valuesOf(model_));
    writer_.waitForDone();
}

KeptSettings::Values KeptSettings::valuesOf(const StationModel& model) {
    Values values;
    for (int chan = 0; chan < StationModel::channelCount; ++chan) {
        const ChannelState& channel = model.channel(chan);
        values[std::size_t(chan)] = {channel.low, channel.high, channel.setPoint};
    }
    return values;
}

std::optional<KeptSettings::Values> KeptSettings::read() {
    const StateFile& file = state_;
    const QString shown = QDir::toNativeSeparators(path_);
    const auto damaged = [&](const QString& why) {
        reports_.report(Source::Settings,
                        QStringLiteral("The channels' kept limits and set points cannot be read "
                                       "from the state file %1: %2. The channels start with their "
                                       "defaults, and are kept again from their next change.")
                            .arg(shown, why));
        return std::nullopt;
    };
    if (!file.readProblem().isEmpty())
        return damaged(file.readProblem());
    // A value as a message may quote it: short, and without control characters.
    const auto shownValue = [](QString text) {
        text.truncate(40);
        for (QChar& c : text)
            if (c.category() == QChar::Other_Control)
                c = QChar::ReplacementCharacter;
        return text;
    };
    const QString section = QString::fromLatin1(KeptSettings::section);
    Values values;
    QStringList missing;
    int given = 0;
    for (int chan = 0; chan < StationModel::channelCount; ++chan) {
        for (const Key& key : keys) {
            const QString name = keyOf(key, chan);
            if (!file.contains(section, name)) {
                missing << name;
                continue;
            }
            ++given;
            const QString text = file.value(section, name).toString();
            bool whole = false;
            const int value = text.trimmed().toInt(&whole);
            if (!whole || value < ChannelSettings::minimum || value > ChannelSettings::maximum)
                return damaged(QStringLiteral("it is damaged: [channels] %1 = \"%2\" is not a "
                                              "whole number from %3 to %4")
                                   .arg(name, shownValue(text))
                                   .arg(ChannelSettings::minimum)
                                   .arg(ChannelSettings::maximum));
            values[std::size_t(chan)].*key.value = std::int16_t(value);
        }
    }
    if (given == 0)
        return std::nullopt;
    if (!missing.isEmpty())
        return damaged(QStringLiteral("it is damaged: [channels] lacks %1")
                           .arg(missing.join(QStringLiteral(", "))));
    kept_ = values;
    return values;
}

void KeptSettings::setKeeping(bool on) {
    keeping_ = on;
    if (on)
        keep(valuesOf(model_));
}

void KeptSettings::noteChange(StationModel::Changes what) {
    if (keeping_ && (what & StationModel::Settings))
        keep(valuesOf(model_));
}

void KeptSettings::keep(const Values& values) {
    if (kept_ == values)
        return;
    kept_ = values;
    bool start = false;
    {
        const std::lock_guard lock(mutex_);
        start = !waiting_.has_value();
        waiting_ = values;
    }
    if (start)
        writer_.start([this] { writeWaiting(); });
}

// On the writer's thread.
void KeptSettings::writeWaiting() {
    Values values;
    {
        const std::lock_guard lock(mutex_);
        if (!waiting_)
            return;
        values = *waiting_;
        waiting_.reset();
    }
    QVariantMap map;
    for (int chan = 0; chan < StationModel::channelCount; ++chan)
        for (const Key& key : keys)
            map.insert(keyOf(key, chan), int(values[std::size_t(chan)].*key.value));
    StateFile file(path_);
    const QString problem =
        file.keep(QString::fromLatin1(section), map) ? QString() : file.problem();
    QMetaObject::invokeMethod(
        this, [this, problem] { written(problem); }, Qt::QueuedConnection);
}

void KeptSettings::written(const QString& problem) {
    const QString shown = QDir::toNativeSeparators(path_);
    if (!problem.isEmpty()) {
        if (!failing_)
            reports_.report(Source::Settings,
                            QStringLiteral("The channels' limits and set points cannot be kept in "
                                           "the state file %1: %2. They hold as set; the station "
                                           "tries again at their next change.")
                                .arg(shown, problem));
        failing_ = true;
        kept_.reset();
        return;
    }
    if (failing_)
        reports_.notice(Source::Settings,
                        QStringLiteral("The channels' limits and set points are kept in the state "
                                       "file %1 again.")
                            .arg(shown));
    failing_ = false;
}

void KeptSettings::waitForWrites() {
    writer_.waitForDone();
}
