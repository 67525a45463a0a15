/*
 * Turns one section of the settings file into channel names, a unit and a flag, and builds the
 * texts that show them. read() starts from the lines the file's reader already refused, adds its
 * own complaints about length and the flag, and gives back either the values or plain defaults
 * with the reason in problem. The text methods index names directly, so chan must lie from 0 to
 * channels - 1.
 */
#include "settings/ChannelsSettings.h"

#include "settings/SettingsFile.h"

namespace {

const QString sectionName = QString::fromLatin1(ChannelsSettings::section);

// Channels count from 0 in the code and from 1 in the file: channel 0 is name1.
QString nameKey(int chan) {
    return QStringLiteral("name%1").arg(chan + 1);
}

} // namespace

bool ChannelNames::any() const {
    if (!unit.isEmpty())
        return true;
    for (const QString& name : names)
        if (!name.isEmpty())
            return true;
    return false;
}

QString ChannelNames::caption(int chan) const {
    return named(chan) ? names[std::size_t(chan)] : QStringLiteral("Sensor%1").arg(chan + 1);
}

QString ChannelNames::nameOrField(int chan) const {
    return named(chan) ? names[std::size_t(chan)] : QStringLiteral("Temp%1").arg(chan + 1);
}

QString ChannelNames::header(int chan) const {
    QString header = QStringLiteral("Temp%1").arg(chan + 1);
    if (named(chan))
        header += u' ' + names[std::size_t(chan)];
    if (!unit.isEmpty())
        header += QStringLiteral(" [%1]").arg(unit);
    return header;
}

QStringList ChannelsSettings::keys() {
    QStringList keys;
    for (int chan = 0; chan < ChannelNames::channels; ++chan)
        keys << nameKey(chan);
    keys << QStringLiteral("unit") << QStringLiteral("keep");
    return keys;
}

ChannelsSettings ChannelsSettings::read(const SettingsFile& file) {
    ChannelsSettings settings;
    QStringList problems = file.refused(sectionName);
    const auto text = [&](const QString& key) {
        return file.value(sectionName, key).toString().trimmed();
    };
    // The limit itself still passes: a name of 32 characters is taken, one of 33 is refused.
    const auto tooLong = [&](const QString& key, const QString& value, int most) {
        if (value.size() <= most)
            return false;
        problems << QStringLiteral("%1 = %2 is longer than %3 characters")
                        .arg(key, SettingsFile::quoted(value))
                        .arg(most);
        return true;
    };

    for (int chan = 0; chan < ChannelNames::channels; ++chan) {
        const QString name = text(nameKey(chan));
        if (!tooLong(nameKey(chan), name, longestName))
            settings.names.names[std::size_t(chan)] = name;
    }
    if (const QString unit = text(QStringLiteral("unit"));
        !tooLong(QStringLiteral("unit"), unit, longestUnit))
        settings.names.unit = unit;
    // A key left out keeps the default, while "keep =" with nothing after it is a problem, as
    // flag() takes no empty text.
    if (file.contains(sectionName, QStringLiteral("keep"))) {
        const QString keep = text(QStringLiteral("keep"));
        if (const auto flag = SettingsFile::flag(keep))
            settings.keep = *flag;
        else
            problems
                << QStringLiteral("keep = %1 is not true or false").arg(SettingsFile::quoted(keep));
    }
    if (!problems.isEmpty()) {
        // Drops the values already stored too: one name that is too long also undoes a good unit.
        settings = ChannelsSettings{};
        settings.problem = QStringLiteral("In [channels] of %1: %2. The section is not used.")
                               .arg(file.path(), problems.join(QStringLiteral("; ")));
    }
    return settings;
}
