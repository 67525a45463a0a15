#include "recordfile/Prune.h"

#include "recordfile/OnlineBackup.h"
#include "recordfile/StoredTime.h"
#include "recordfile/WriterPause.h"
#include "store/LogStore.h"
#include "store/StoreFile.h"
#include "store/UnsentRecords.h"

#include <QDir>

namespace {

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

bool earlier(sqlite::Statement& row, int column, std::int64_t before) {
    const std::optional<StoredTime> time = row.type(column) == sqlite::Statement::Type::Text
                                               ? parseStoredTime(row.utf8(column))
                                               : std::nullopt;
    return time && time->utc() < before;
}

// The records from before `before` that remote logging has still to publish.
std::int64_t unsentBefore(sqlite::Connection& db, std::int64_t before) {
    if (!unsent::kept(db))
        return 0;
    sqlite::Statement waiting = db.prepare(
        (QByteArray("SELECT TimeAndDate FROM log WHERE ") + unsent::condition).constData());
    std::int64_t count = 0;
    while (waiting.step())
        count += earlier(waiting, 0, before) ? 1 : 0;
    return count;
}

} // namespace

PruneResult Prune::run(const QString& path, std::int64_t before, const QString& backupPath,
                       Progress* backupProgress, Progress* removalProgress, int batch,
                       Unsent unsent) {
    if (StoreFile::inspect(path).kind == StoreFile::Kind::Missing)
        throw StoreFailure(QStringLiteral("The record file %1 does not exist.").arg(shown(path)));
    // Opened as the station opens it: a file it would refuse is refused here too.
    const std::shared_ptr<LogStore> store = LogStore::open(path);
    sqlite::Connection& db = store->connection();

    PruneResult result;
    if (unsent == Unsent::Keep) {
        try {
            result.unsentBefore = unsentBefore(db, before);
        } catch (const sqlite::Error& error) {
            throw StoreFailure(QStringLiteral("The records of %1 cannot be read: %2.")
                                   .arg(shown(path), error.reason()));
        }
        if (result.unsentBefore > 0)
            return result;
    }
    const std::optional<std::int64_t> backedUp = OnlineBackup::copy(db, backupPath, backupProgress);
    if (!backedUp) {
        result.cancelled = true;
        return result;
    }
    result.backedUp = *backedUp;
    result.backupComplete = true;

    const auto failed = [&](const sqlite::Error& error) {
        return StoreFailure(QStringLiteral("Records in %1 could not be removed: %2. The backup %3 "
                                           "holds every record; %4 were removed before this.")
                                .arg(shown(path), error.reason(), shown(backupPath))
                                .arg(result.removed));
    };
    try {
        // Whether each record waits for the broker, once the file keeps what does: remote
        // logging can be turned on while the prune runs.
        const QByteArray scanAll =
            "SELECT rowid, TimeAndDate, 0 FROM log WHERE rowid > ?1 ORDER BY rowid LIMIT ?2";
        const QByteArray scanWithUnsent = QByteArray("SELECT rowid, TimeAndDate, ") +
                                          unsent::condition +
                                          " FROM log WHERE rowid > ?1 ORDER BY rowid LIMIT ?2";
        std::optional<sqlite::Statement> scan;
        bool withUnsent = false;
        sqlite::Statement remove = db.prepare("DELETE FROM log WHERE rowid = ?1");
        ProgressTicker ticker(removalProgress, result.backedUp);
        std::int64_t after = 0;
        bool more = true;
        WriterPause pause;
        while (more) {
            // Scanned and removed inside one write transaction: between two of them the
            // station may append, or delete all and number its rowids from 1 again.
            pause.begin();
            sqlite::Transaction transaction(db);
            if (!scan || (!withUnsent && unsent::kept(db))) {
                withUnsent = unsent::kept(db);
                scan.emplace(db.prepare(withUnsent ? scanWithUnsent : scanAll));
            }
            scan->bind(1, after);
            scan->bind(2, std::int64_t(batch));
            int scanned = 0;
            std::vector<std::int64_t> doomed;
            std::int64_t doomedUnsent = 0;
            {
                sqlite::ResetOnExit resetAfterwards(*scan);
                while (scan->step()) {
                    ++scanned;
                    after = scan->integer(0);
                    if (!earlier(*scan, 1, before))
                        continue;
                    const bool waiting = scan->integer(2) != 0;
                    if (waiting && unsent == Unsent::Keep) {
                        ++result.unsentKept;
                        continue;
                    }
                    doomed.push_back(after);
                    doomedUnsent += waiting ? 1 : 0;
                }
            }
            for (const std::int64_t rowid : doomed) {
                remove.bind(1, rowid);
                remove.run();
            }
            transaction.commit();
            result.removed += std::int64_t(doomed.size());
            result.unsentRemoved += doomedUnsent;
            more = scanned == batch;
            if (more && !doomed.empty())
                pause.betweenTransactions();
            for (int i = 0; i < scanned; ++i) {
                if (!ticker.tick()) {
                    result.cancelled = true;
                    more = false;
                    break;
                }
            }
        }
        sqlite::Statement count = db.prepare("SELECT count(*) FROM log");
        count.step();
        result.kept = count.integer(0);
    } catch (const sqlite::Error& error) {
        throw failed(error);
    }
    return result;
}
