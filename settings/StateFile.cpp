#include "settings/StateFile.h"

#include "settings/SettingsFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace {

// A value as the settings file's reader reads it back: as it is, unless it has blanks at
// its ends or a character that quotes protect; then in double quotes, with each double
// quote and backslash escaped.
QString written(const QString& value) {
    const bool plain = !value.isEmpty() && value.front() != u' ' && value.front() != u'\t' &&
                       value.back() != u' ' && value.back() != u'\t' &&
                       std::none_of(value.begin(), value.end(), [](QChar c) {
                           return c == u';' || c == u'"' || c == u'\\' || c == u',';
                       });
    if (plain)
        return value;
    QString quoted = value;
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + quoted + u'"';
}

} // namespace

StateFile::StateFile(const QString& path)
    : path_(path) {
    const SettingsFile file(path);
    for (const QString& section : file.sections())
        for (const QString& key : file.keys(section))
            sections_[section][key] = file.value(section, key).toString();
}

QVariant StateFile::value(const QString& section, const QString& key,
                          const QVariant& fallback) const {
    const auto found = sections_.constFind(section);
    if (found == sections_.cend() || !found->contains(key))
        return fallback;
    return found->value(key);
}

bool StateFile::contains(const QString& section, const QString& key) const {
    const auto found = sections_.constFind(section);
    return found != sections_.cend() && found->contains(key);
}

bool StateFile::keep(const QString& section, const QVariantMap& values) {
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(folder)) {
        problem_ =
            QStringLiteral("its folder %1 cannot be made").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    auto kept = sections_;
    for (auto value = values.cbegin(); value != values.cend(); ++value)
        kept[section][value.key()] = value.value().toString();

    QString text = QStringLiteral("; What the station keeps for itself. It writes this file as it "
                                  "likes: settings go in calvenor.ini.\n");
    for (auto s = kept.cbegin(); s != kept.cend(); ++s) {
        // Keys read from above every section (it sorts first) stay there.
        text += s.key().isEmpty() ? QStringLiteral("\n") : QStringLiteral("\n[%1]\n").arg(s.key());
        for (auto v = s->cbegin(); v != s->cend(); ++v)
            text += v.key() + QStringLiteral(" = ") + written(v.value()) + u'\n';
    }
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        problem_ = QStringLiteral("it cannot be written: %1").arg(file.errorString());
        return false;
    }
    sections_ = std::move(kept);
    problem_.clear();
    return true;
}
