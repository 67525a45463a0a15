#include "store/StoreCheck.h"

#include "store/Sqlite.h"

#include <QDir>
#include <cstdint>
#include <limits>
#include <sqlite3.h>

namespace {

constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
// The most stretches of unreadable records a report lists; the rest are counted.
constexpr std::size_t listedStretches = 5;

struct Row {
    std::int64_t rowid;
    QString srNo;
};

std::int64_t saturatingAdd(std::int64_t base, std::uint64_t offset) {
    const std::uint64_t room = std::uint64_t(highest) - std::uint64_t(base);
    return offset >= room ? highest : std::int64_t(std::uint64_t(base) + offset);
}

// The first record at or after rowid `from`; none when there is none. Throws sqlite::Error
// when the page it lies on, or the way to it, cannot be read.
std::optional<Row> firstFrom(sqlite::Statement& seek, std::int64_t from) {
    sqlite::ResetOnExit resetAfterwards(seek);
    seek.bind(1, from);
    if (!seek.step())
        return std::nullopt;
    return Row{seek.integer(0), seek.text(1)};
}

QString stretchText(const StoreCheck::Unreadable& stretch) {
    if (stretch.after && stretch.before)
        return QStringLiteral("the records after Sr No %1 and before Sr No %2")
            .arg(*stretch.after, *stretch.before);
    if (stretch.before)
        return QStringLiteral("the records before Sr No %1").arg(*stretch.before);
    if (stretch.after)
        return QStringLiteral("the records after Sr No %1").arg(*stretch.after);
    return QStringLiteral("all of its records");
}

bool isDamage(const sqlite::Error& error) {
    return error.code() == SQLITE_CORRUPT || error.code() == SQLITE_NOTADB;
}

// SQLite's first finding, on one line and without the name of the database.
QString findingText(const QStringList& findings) {
    QString text = findings.value(0);
    text.remove(QStringLiteral("*** in database main ***"));
    return text.simplified();
}

} // namespace

StoreCheck::StoreCheck(QObject* parent)
    : QObject(parent) {}

StoreCheck::~StoreCheck() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
}

void StoreCheck::start(const QString& path) {
    if (thread_.joinable())
        return;
    thread_ = std::thread([this, path] { run(path); });
}

void StoreCheck::run(const QString& path) {
    QString message;
    try {
        sqlite::Connection db(path, sqlite::Connection::Mode::ReadOnly);
        db.setBusyTimeout(5000);
        // Stops the check soon once the station ends.
        sqlite3_progress_handler(
            db.handle(), 1000,
            [](void* stopping) { return int(static_cast<std::atomic<bool>*>(stopping)->load()); },
            &stopping_);
        // The check lists what it finds, but stops with an error at damage it cannot step
        // over; either way it is damage, and the records are walked to see which are lost.
        QStringList findings;
        try {
            sqlite::Statement check = db.prepare("PRAGMA quick_check(20)");
            while (check.step())
                findings << check.text(0);
        } catch (const sqlite::Error& error) {
            if (!isDamage(error))
                throw;
            findings << error.reason();
        }
        if (findings != QStringList{QStringLiteral("ok")}) {
            std::vector<Unreadable> unreadable;
            try {
                unreadable = unreadableRecords(db);
            } catch (const sqlite::Error& error) {
                if (!isDamage(error))
                    throw;
                unreadable = {Unreadable{}};
            }
            message = damageMessage(path, findings, unreadable);
        }
    } catch (const sqlite::Error& error) {
        // Damage at the very start of the file; a check that could not run (stopped, the
        // file locked or gone) reports nothing.
        if (isDamage(error))
            message = damageMessage(path, {error.reason()}, {Unreadable{}});
    }
    if (stopping_)
        return;
    if (!message.isEmpty())
        QMetaObject::invokeMethod(
            this, [this, message] { emit damaged(message); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        this, [this] { emit finished(); }, Qt::QueuedConnection);
}

std::vector<StoreCheck::Unreadable> StoreCheck::unreadableRecords(sqlite::Connection& db) {
    sqlite::Statement scan =
        db.prepare("SELECT rowid, \"Sr No\" FROM log WHERE rowid >= ?1 ORDER BY rowid");
    sqlite::Statement seek =
        db.prepare("SELECT rowid, \"Sr No\" FROM log WHERE rowid >= ?1 ORDER BY rowid LIMIT 1");
    std::vector<Unreadable> found;
    std::optional<Row> last;
    std::int64_t from = lowest;
    for (;;) {
        bool failed = false;
        {
            sqlite::ResetOnExit resetAfterwards(scan);
            scan.bind(1, from);
            try {
                while (scan.step())
                    last = Row{scan.integer(0), scan.text(1)};
            } catch (const sqlite::Error&) {
                failed = true;
            }
        }
        if (!failed)
            return found;

        // Damage after `last`. Rowid seeks into the damaged pages fail, and those past
        // them succeed: probe further and further ahead until one succeeds, then close in
        // on the first rowid from which records can be read again.
        const std::int64_t low = last ? last->rowid + 1 : lowest;
        std::int64_t bad = low;
        std::int64_t good = highest;
        std::optional<Row> next;
        bool readable = false;
        std::uint64_t offset = 0;
        for (;;) {
            const std::int64_t probe = saturatingAdd(low, offset);
            try {
                next = firstFrom(seek, probe);
                good = probe;
                readable = true;
                break;
            } catch (const sqlite::Error&) {
                bad = probe;
                if (probe == highest)
                    break;
                offset = offset == 0 ? 1 : offset > UINT64_MAX / 2 ? UINT64_MAX : offset * 2;
            }
        }
        while (readable && good - bad > 1) {
            const std::int64_t middle = bad + (good - bad) / 2;
            try {
                next = firstFrom(seek, middle);
                good = middle;
            } catch (const sqlite::Error&) {
                bad = middle;
            }
        }
        found.push_back({last ? std::optional<QString>(last->srNo) : std::nullopt,
                         next ? std::optional<QString>(next->srNo) : std::nullopt});
        if (!next)
            return found;
        from = next->rowid;
        last = next;
    }
}

QString StoreCheck::damageMessage(const QString& path, const QStringList& findings,
                                  const std::vector<Unreadable>& unreadable) {
    const QString file = QDir::toNativeSeparators(path);
    const QString finding = findingText(findings);
    if (unreadable.empty())
        return QStringLiteral("The record file %1 is damaged, though every record in it can "
                              "still be read (SQLite reports: %2).")
            .arg(file, finding);
    QStringList stretches;
    for (std::size_t n = 0; n < unreadable.size() && n < listedStretches; ++n)
        stretches << stretchText(unreadable[n]);
    if (unreadable.size() > listedStretches)
        stretches << QStringLiteral("%1 more stretches of records")
                         .arg(unreadable.size() - listedStretches);
    return QStringLiteral("The record file %1 is damaged: %2 cannot be read (SQLite reports: %3).")
        .arg(file, stretches.join(QStringLiteral("; ")), finding);
}
