#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// What the station keeps for itself from one run to the next, such as the graph window's
// size and place: calvenor.state, the station's own file (StationFiles says where), which
// it writes as it likes. The settings file calvenor.ini is the user's and never written.
//
// It is read as the settings file is (SettingsFile), so that a damaged or hand-edited
// file costs only what cannot be read of it: a missing or unreadable state file means
// nothing was kept. Keeping writes the whole file anew, at once, with what was read and
// what is kept; the file and its folder are made when something is first kept. Sections
// and keys are plain names; values are texts without control characters.
class StateFile {
public:
    explicit StateFile(const QString& path);

    const QString& path() const { return path_; }
    // Why the file could not be written, after a keep() that failed.
    const QString& problem() const { return problem_; }
    // Why the file, which is there, was not as the station writes it when it was opened:
    // bytes that are not text, a line that is no section or key = value, a file that
    // cannot be opened. Empty when it was, or is missing. Whatever could be read is still
    // given by value().
    const QString& readProblem() const { return readProblem_; }

    QVariant value(const QString& section, const QString& key, const QVariant& fallback = {}) const;
    bool contains(const QString& section, const QString& key) const;
    // Keeps the values of a section, all at once: written before it returns. Returns false
    // when the file cannot be written (problem() says why).
    bool keep(const QString& section, const QVariantMap& values);

private:
    QString path_;
    QString problem_;
    QString readProblem_;
    QMap<QString, QMap<QString, QString>> sections_;
};
