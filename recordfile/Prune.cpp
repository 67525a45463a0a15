#include "recordfile/Prune.h"

#include "recordfile/OnlineBackup.h"
#include "recordfile/StoredTime.h"
#include "recordfile/WriterPause.h"
#include "records/LogStore.h"
#include "records/StoreFile.h"

#include <QDir>

namespace {

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

} // namespace

PruneResult Prune::run(const QString& path, std::int64_t before, const QString& backupPath,
                       Progress* backupProgress, Progress* removalProgress, int batch) {
    if (StoreFile::inspect(path).kind == StoreFile::Kind::Missing)
        throw StoreFailure(QStringLiteral("The record file %1 does not exist.").arg(shown(path)));
    // Opened as the station opens it: a file it would refuse is refused here too.
    const std::shared_ptr<LogStore> store = LogStore::open(path);
    sqlite::Connection& db = store->connection();

    PruneResult result;
    result.backedUp = OnlineBackup::copy(db, backupPath, backupProgress);

    const auto failed = [&](const sqlite::Error& error) {
        return StoreFailure(QStringLiteral("Records in %1 could not be removed: %2. The backup %3 "
                                           "holds every record; %4 were removed before this.")
                                .arg(shown(path), error.reason(), shown(backupPath))
                                .arg(result.removed));
    };
    try {
        sqlite::Statement scan = db.prepare(
            "SELECT rowid, TimeAndDate FROM log WHERE rowid > ?1 ORDER BY rowid LIMIT ?2");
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
            scan.bind(1, after);
            scan.bind(2, std::int64_t(batch));
            int scanned = 0;
            std::vector<std::int64_t> doomed;
            {
                sqlite::ResetOnExit resetAfterwards(scan);
                while (scan.step()) {
                    ++scanned;
                    after = scan.integer(0);
                    const std::optional<StoredTime> time =
                        scan.type(1) == sqlite::Statement::Type::Text
                            ? parseStoredTime(scan.utf8(1))
                            : std::nullopt;
                    if (time && time->utc() < before)
                        doomed.push_back(after);
                }
            }
            for (const std::int64_t rowid : doomed) {
                remove.bind(1, rowid);
                remove.run();
            }
            transaction.commit();
            result.removed += std::int64_t(doomed.size());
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
