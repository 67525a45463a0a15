#include "settings/StateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

QString keyOf(const QString& section, const QString& key) {
    return section + u'/' + key;
}

} // namespace

StateFile::StateFile(const QString& path)
    : path_(path)
    , settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

StateFile::~StateFile() = default;

QVariant StateFile::value(const QString& section, const QString& key,
                          const QVariant& fallback) const {
    return settings_->value(keyOf(section, key), fallback);
}

bool StateFile::contains(const QString& section, const QString& key) const {
    return settings_->contains(keyOf(section, key));
}

bool StateFile::keep(const QString& section, const QVariantMap& values) {
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(folder)) {
        problem_ =
            QStringLiteral("its folder %1 cannot be made").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    for (auto value = values.cbegin(); value != values.cend(); ++value)
        settings_->setValue(keyOf(section, value.key()), value.value());
    settings_->sync();
    // A file with lines that could not be read is written anew with what could be read of
    // it: the status of its reading would otherwise stand for that of every write.
    if (settings_->status() == QSettings::FormatError) {
        QVariantMap readable;
        for (const QString& key : settings_->allKeys())
            readable.insert(key, settings_->value(key));
        settings_.reset();
        QFile::remove(path_);
        settings_ = std::make_unique<QSettings>(path_, QSettings::IniFormat);
        for (auto value = readable.cbegin(); value != readable.cend(); ++value)
            settings_->setValue(value.key(), value.value());
        settings_->sync();
    }
    if (settings_->status() != QSettings::NoError) {
        problem_ = QStringLiteral("it cannot be written");
        return false;
    }
    problem_.clear();
    return true;
}
