/*
 * Reads the starting port, limits and set points, with one table of three value names driving both
 * the list of accepted keys and the parsing. A value added to that table is therefore accepted and
 * read without further code. Problems are gathered over the whole section, so that one message
 * names them all.
 */
#include "station/StationSettings.h"

#include "settings/SettingsFile.h"
#include "supervision/ChannelSettings.h"

namespace {

const QString sectionName = QString::fromLatin1(StationSettings::section);

// The member pointers say which field of Channel a key fills and which flag of Given it raises, so
// one loop serves all three values.
struct ChannelKey {
    const char* name;
    std::int16_t StationSettings::Channel::*value;
    bool StationSettings::Given::*given;
};
constexpr std::array<ChannelKey, 3> channelKeys{{
    {"low", &StationSettings::Channel::low, &StationSettings::Given::low},
    {"high", &StationSettings::Channel::high, &StationSettings::Given::high},
    {"set_point", &StationSettings::Channel::setPoint, &StationSettings::Given::setPoint},
}};

} // namespace

QStringList StationSettings::keys() {
    QStringList keys{QStringLiteral("port")};
    // With port this makes 28 keys: three names, each plain and with the numbers 1 to 8.
    for (const ChannelKey& key : channelKeys) {
        keys << QString::fromLatin1(key.name);
        for (int chan = 1; chan <= 8; ++chan)
            keys << QString::fromLatin1(key.name) + QString::number(chan);
    }
    return keys;
}

StationSettings StationSettings::read(const SettingsFile& file) {
    StationSettings settings;
    QStringList problems = file.refused(sectionName);
    const auto given = [&](const QString& key) { return file.contains(sectionName, key); };
    const auto text = [&](const QString& key) {
        return file.value(sectionName, key).toString().trimmed();
    };

    if (given(QStringLiteral("port"))) {
        const QString port = text(QStringLiteral("port"));
        // A number is tried before a path, so "3" is a port and "/dev/ttyUSB0" a device, while
        // "13" is neither and becomes a problem. With a device, portNumber stays at 1.
        if (const auto number = SettingsFile::whole(port, 1, 12))
            settings.portNumber = *number;
        else if (port.startsWith(QLatin1Char('/')))
            settings.device = port;
        else
            problems << QStringLiteral("port = %1 is not a port number from 1 to 12 or a "
                                       "device such as /dev/ttyUSB0")
                            .arg(SettingsFile::quoted(port));
    }
    // Every channel's value first, then a channel's own.
    for (const ChannelKey& key : channelKeys) {
        const QString all = QString::fromLatin1(key.name);
        // Round 0 is the key for every channel and runs first, whatever the order in the file.
        // With low = 8 and low4 = 10, all eight get 8, then index 3 is overwritten with 10.
        for (int chan = 0; chan <= 8; ++chan) {
            const QString name = chan == 0 ? all : all + QString::number(chan);
            if (!given(name))
                continue;
            const auto value =
                SettingsFile::whole(text(name), ChannelSettings::minimum, ChannelSettings::maximum);
            if (!value) {
                problems << QStringLiteral("%1 = %2 is not a whole number from %3 to %4")
                                .arg(name, SettingsFile::quoted(text(name)))
                                .arg(ChannelSettings::minimum)
                                .arg(ChannelSettings::maximum);
                // A refused value leaves the field as it was, at its default or at the value for
                // every channel.
                continue;
            }
            for (int i = 0; i < 8; ++i)
                if (chan == 0 || chan == i + 1) {
                    settings.channels[size_t(i)].*key.value = std::int16_t(*value);
                    settings.given[size_t(i)].*key.given = true;
                }
        }
    }
    // The values that could be read stay in the result beside the problem, so a caller has to look
    // at problem before using them.
    if (!problems.isEmpty())
        settings.problem = QStringLiteral("In [station] of %1: %2.")
                               .arg(file.path(), problems.join(QStringLiteral("; ")));
    return settings;
}
