#include "alarms/AlarmSettings.h"

#include "settings/SettingsFile.h"

#include <QLocale>
#include <cmath>

namespace {

const QString sectionName = QString::fromLatin1(AlarmSettings::section);

} // namespace

QStringList AlarmSettings::keys() {
    return {QStringLiteral("delay"), QStringLiteral("notify"), QStringLiteral("sound"),
            QStringLiteral("mqtt")};
}

AlarmSettings AlarmSettings::read(const SettingsFile& file) {
    AlarmSettings settings;
    settings.present = file.hasSection(sectionName);
    if (!settings.present)
        return settings;
    QStringList problems = file.refused(sectionName);
    const auto given = [&](const char* key) {
        return file.contains(sectionName, QString::fromLatin1(key));
    };
    const auto text = [&](const char* key) {
        return file.value(sectionName, QString::fromLatin1(key)).toString().trimmed();
    };

    if (given("delay")) {
        bool ok = false;
        const double seconds = QLocale::c().toDouble(text("delay"), &ok);
        if (ok && std::isfinite(seconds) && seconds >= 0 && seconds <= longestDelaySeconds)
            settings.delay = std::chrono::milliseconds(std::llround(seconds * 1000));
        else
            problems << QStringLiteral("delay = %1 is not a number of seconds from 0 to %2")
                            .arg(SettingsFile::quoted(text("delay")))
                            .arg(longestDelaySeconds);
    }
    for (const auto& [key, value] :
         {std::pair{"notify", &AlarmSettings::notify}, std::pair{"sound", &AlarmSettings::sound},
          std::pair{"mqtt", &AlarmSettings::mqtt}}) {
        if (!given(key))
            continue;
        if (const auto on = SettingsFile::flag(text(key)))
            settings.*value = *on;
        else
            problems << QStringLiteral("%1 = %2 is not true or false")
                            .arg(QLatin1String(key), SettingsFile::quoted(text(key)));
    }
    if (!problems.isEmpty())
        settings.problem = QStringLiteral("In [alarms] of %1: %2.")
                               .arg(file.path(), problems.join(QStringLiteral("; ")));
    return settings;
}
