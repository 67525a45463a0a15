#include "settings/StateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

QString keyOf(const QString& section, const QString& key) {
    return section + u'/' + key;
}

// Why the file as it stands on disk is not one the station wrote: bytes that are no text,
// or a line that is neither a section, a key = value, a comment nor empty. Read here
// rather than taken from QSettings, which passes over some damage.
QString damageOf(const QString& path) {
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("it cannot be read: %1").arg(file.errorString());
    const QByteArray bytes = file.readAll();
    if (bytes.contains('\0') || !QUtf8StringView(bytes).isValidUtf8())
        return QStringLiteral("it is damaged: it holds bytes that are not text");
    int number = 0;
    for (const QByteArray& line : bytes.split('\n')) {
        ++number;
        const QByteArray text = line.trimmed();
        if (text.isEmpty() || text.startsWith(';') || text.startsWith('#') || text.contains('=') ||
            (text.startsWith('[') && text.endsWith(']')))
            continue;
        return QStringLiteral("it is damaged: line %1 is not a section or a key = value")
            .arg(number);
    }
    return {};
}

} // namespace

StateFile::StateFile(const QString& path)
    : path_(path)
    , settings_(std::make_unique<QSettings>(path, QSettings::IniFormat))
    , readProblem_(damageOf(path)) {
    if (readProblem_.isEmpty() && settings_->status() != QSettings::NoError)
        readProblem_ = QStringLiteral("it is damaged: it is not in the form the station writes");
}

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
