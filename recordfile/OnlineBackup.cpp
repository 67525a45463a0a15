#include "recordfile/OnlineBackup.h"

#include "recordfile/Failures.h"
#include "recordfile/PartFile.h"

#include <QDir>
#include <QFileInfo>
#include <sqlite3.h>
#include <thread>

namespace {

constexpr int pagesPerStep = 1024;

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Holds a read transaction on the source, so that every step copies the same view.
class ReadView {
public:
    explicit ReadView(sqlite::Connection& db)
        : db_(db) {
        db_.execute("BEGIN");
        db_.execute("SELECT count(*) FROM sqlite_schema");
    }
    ReadView(const ReadView&) = delete;
    ReadView& operator=(const ReadView&) = delete;
    ~ReadView() { sqlite3_exec(db_.handle(), "COMMIT", nullptr, nullptr, nullptr); }

private:
    sqlite::Connection& db_;
};

} // namespace

std::optional<std::int64_t> OnlineBackup::copy(sqlite::Connection& source, const QString& path,
                                               Progress* progress) {
    const auto failed = [&](const QString& reason) {
        return WriteFailure(
            QStringLiteral("The backup %1 cannot be written: %2.").arg(shown(path), reason));
    };
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        throw failed(QStringLiteral("a file of that name exists already"));
    PartFile part(path);
    if (!part.valid())
        throw failed(part.reason());

    std::int64_t records = 0;
    try {
        sqlite::Connection copy(part.path(), sqlite::Connection::Mode::ReadWriteCreate);
        {
            const ReadView view(source);
            {
                sqlite::Statement count = source.prepare("SELECT count(*) FROM log");
                count.step();
                records = count.integer(0);
            }
            sqlite::Backup backup(copy, source);
            if (progress != nullptr)
                progress->start(0);
            bool done = false;
            while (!done) {
                try {
                    done = backup.step(pagesPerStep);
                } catch (const sqlite::Error& error) {
                    if (!error.locked())
                        throw;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                if (progress != nullptr &&
                    !progress->advance(std::int64_t(backup.pageCount() - backup.remaining())) &&
                    !done) {
                    progress->finish();
                    return std::nullopt;
                }
            }
            if (progress != nullptr)
                progress->finish();
        }
        // A copy of a write-ahead-log file would keep that mode: make it one plain file.
        copy.execute("PRAGMA journal_mode = DELETE");
        sqlite::Statement check = copy.prepare("PRAGMA quick_check");
        if (!check.step() || check.text(0) != QLatin1String("ok"))
            throw failed(QStringLiteral("the copy does not read back whole"));
        sqlite::Statement count = copy.prepare("SELECT count(*) FROM log");
        if (!count.step() || count.integer(0) != records)
            throw failed(QStringLiteral("the copy does not hold every record"));
    } catch (const sqlite::Error& error) {
        throw failed(error.reason());
    }

    if (!part.commit(PartFile::Replace::Never))
        throw failed(part.reason());
    return records;
}
