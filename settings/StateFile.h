#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>

class QSettings;

// What the station keeps for itself from one run to the next, such as the graph window's
// size and place: calvenor.state, the station's own file (StationFiles says where), which
// it writes as it likes. The settings file calvenor.ini is the user's and never written.
// A missing or unreadable state file means nothing was kept; it is made, with its folder,
// when something is first kept. Of a file with lines that cannot be read, what can be read
// is kept, and the file is written anew when something is next kept.
class StateFile {
public:
    explicit StateFile(const QString& path);
    ~StateFile();
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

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
    std::unique_ptr<QSettings> settings_;
    QString readProblem_;
};
