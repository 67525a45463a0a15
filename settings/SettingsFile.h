#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>

// The station's settings file, calvenor.ini: an INI file with one section per feature
// ([graph], [remote], [modbus], ...). A missing file means every default; it is created
// when something is first written. A file that cannot be read also means the defaults:
// problem() then says why, for the one message the operator is shown.
class SettingsFile {
public:
    explicit SettingsFile(const QString& path);

    const QString& path() const { return path_; }
    // Why the file could not be read, or empty when it was read (or is missing).
    const QString& problem() const { return problem_; }

    QVariant value(const QString& section, const QString& key,
                   const QVariant& fallback = {}) const;
    bool contains(const QString& section, const QString& key) const;
    // Writes at once; returns false (with problem() saying why) when the file cannot
    // be written.
    bool setValue(const QString& section, const QString& key, const QVariant& value);

private:
    QString path_;
    QString problem_;
    std::unique_ptr<QSettings> settings_;
};
