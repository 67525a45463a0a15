#include "settings/StateFile.h"

#include "settings/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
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

// The file as its reader gives it, section by section.
QMap<QString, QMap<QString, QString>> sectionsOf(const SettingsFile& file) {
    QMap<QString, QMap<QString, QString>> sections;
    for (const QString& section : file.sections())
        for (const QString& key : file.keys(section))
            sections[section][key] = file.value(section, key).toString();
    return sections;
}

// Keeps of any StateFile of the process, one at a time: each reads the file, adds its
// values and writes it whole, so that two keeps at once would lose one's values.
QMutex keeping;

} // namespace

StateFile::StateFile(const QString& path)
    : path_(path)
    , readProblem_(damageOf(path)) {
    const SettingsFile file(path);
    sections_ = sectionsOf(file);
    if (readProblem_.isEmpty() && !file.problem().isEmpty())
        readProblem_ = file.problem();
    // A line of a form the station writes that its reader still did not take, such as a
    // value with a control character.
    if (readProblem_.isEmpty() && !file.findings().empty()) {
        const SettingsFile::Finding& first = file.findings().front();
        readProblem_ =
            QStringLiteral("it is damaged: line %1, %2: %3")
                .arg(first.line)
                .arg(first.key.isEmpty() ? QStringLiteral("a line") : first.key, first.reason);
    }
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
    const QMutexLocker locker(&keeping);
    // Another StateFile of the same file may have kept values since this one read it.
    auto kept = sectionsOf(SettingsFile(path_));
    for (auto value = values.cbegin(); value != values.cend(); ++value)
        kept[section][value.key()] = value.value().toString();

    QString text = QStringLiteral("; What the station keeps for itself. It writes this file as it "
                                  "likes: settings go in calvenor.ini.\n");
    for (auto s = kept.cbegin(); s != kept.cend(); ++s) {
        // Keys read from above every section (it sorts first) stay there.
        text += s.key().isEmpty() ? QStringLiteral("\n") : QStringLiteral("\n[%1]\n").arg(s.key());
        for (auto v = s->cbegin(); v != s->cend(); ++v)
            text += v.key() + u'=' + written(v.value()) + u'\n';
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
