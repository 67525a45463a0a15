#include "settings/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString keyOf(const QString& section, const QString& key) {
    return section + u'/' + key;
}

} // namespace

SettingsFile::SettingsFile(const QString& path)
    : path_(path) {
    const QFileInfo info(path);
    if (info.exists()) {
        QFile probe(path);
        if (!info.isFile())
            problem_ = QStringLiteral("it is not a file");
        else if (!probe.open(QIODevice::ReadOnly))
            problem_ = probe.errorString();
    }
    if (problem_.isEmpty()) {
        settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
        if (settings_->status() == QSettings::FormatError)
            problem_ = QStringLiteral("it is not a settings file of sections and keys");
        else if (settings_->status() == QSettings::AccessError)
            problem_ = QStringLiteral("it cannot be read");
    }
    if (!problem_.isEmpty())
        settings_.reset();
}

QVariant SettingsFile::value(const QString& section, const QString& key,
                             const QVariant& fallback) const {
    return settings_ ? settings_->value(keyOf(section, key), fallback) : fallback;
}

bool SettingsFile::contains(const QString& section, const QString& key) const {
    return settings_ && settings_->contains(keyOf(section, key));
}

bool SettingsFile::setValue(const QString& section, const QString& key, const QVariant& value) {
    if (!settings_)
        return false;
    settings_->setValue(keyOf(section, key), value);
    settings_->sync();
    if (settings_->status() != QSettings::NoError) {
        problem_ = QStringLiteral("it cannot be written");
        return false;
    }
    return true;
}
