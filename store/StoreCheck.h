#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace sqlite {
class Connection;
}

// Checks the record file for damage after start-up, on a connection and a thread of its
// own, so that neither the window nor the receive path ever waits for it: SQLite's quick
// check of every page and, when it finds damage, which records can no longer be read. The
// grid reads only the rows it shows, so without this a damaged page in the middle of the
// log would be found only when somebody scrolled to it.
class StoreCheck : public QObject {
    Q_OBJECT
public:
    explicit StoreCheck(QObject* parent = nullptr);
    // A check still running is stopped, and nothing more is reported.
    ~StoreCheck() override;

    // Starts checking the file at `path`; the report comes later, on this object's thread.
    void start(const QString& path);

    // Records that cannot be read lie between two that can: by their Sr No, with none
    // when the damage reaches the start or the end of the log.
    struct Unreadable {
        std::optional<QString> after;
        std::optional<QString> before;
    };
    // Walks the log by rowid and finds every stretch of records that cannot be read.
    static std::vector<Unreadable> unreadableRecords(sqlite::Connection& db);
    // What the operator is told about damage found in the file at `path`.
    static QString damageMessage(const QString& path, const QStringList& findings,
                                 const std::vector<Unreadable>& unreadable);

signals:
    // The file is damaged: the message names the file and the records affected.
    void damaged(const QString& message);
    // The check has ended, whatever it found.
    void finished();

private:
    void run(const QString& path);

    std::thread thread_;
    std::atomic<bool> stopping_{false};
};
