#include "recordfile/RecordReader.h"

#include "store/LogStore.h"
#include "store/LogTally.h"
#include "store/StoreFile.h"

#include <QDir>
#include <QStringList>
#include <sqlite3.h>

namespace {

// With the field TimeMs, or NULL in its place in a file from before it was kept.
QByteArray selectRecords(bool hasTimeMs) {
    return QByteArray("SELECT rowid, \"Sr No\", TimeAndDate, Temp1, Temp2, Temp3, Temp4, "
                      "Temp5, Temp6, Temp7, Temp8, ") +
           (hasTimeMs ? "TimeMs" : "NULL") + " FROM log WHERE rowid > ?1 ORDER BY rowid";
}

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

FieldView fieldAt(const sqlite::Statement& row, int column) {
    FieldView field;
    field.type = row.type(column);
    switch (field.type) {
    case sqlite::Statement::Type::Integer:
        field.integer = row.integer(column);
        field.number = double(field.integer);
        break;
    case sqlite::Statement::Type::Real:
        field.number = row.real(column);
        break;
    case sqlite::Statement::Type::Text:
    case sqlite::Statement::Type::Blob:
        field.text = row.utf8(column);
        break;
    case sqlite::Statement::Type::Null:
        break;
    }
    return field;
}

sqlite::Connection openForReading(const QString& path) {
    const StoreFile file = StoreFile::inspect(path);
    if (file.kind == StoreFile::Kind::Missing)
        throw StoreFailure(QStringLiteral("The record file %1 does not exist.").arg(shown(path)));
    if (const QString refusal = file.refusal(); !refusal.isEmpty())
        throw StoreFailure(
            QStringLiteral("The record file %1 cannot be read: %2.").arg(shown(path), refusal));
    try {
        return sqlite::Connection(path, sqlite::Connection::Mode::ReadOnly);
    } catch (const sqlite::Error& error) {
        throw StoreFailure(QStringLiteral("The record file %1 cannot be read: %2.")
                               .arg(shown(path), error.reason()));
    }
}

} // namespace

RecordCursor::RecordCursor(sqlite::Statement statement, QString path)
    : statement_(std::move(statement))
    , path_(std::move(path)) {}

bool RecordCursor::next() {
    try {
        if (!statement_.step())
            return false;
    } catch (const sqlite::Error& error) {
        throw StoreFailure(QStringLiteral("The record file %1 cannot be read: %2.")
                               .arg(shown(path_), error.reason()));
    }
    rowid_ = statement_.integer(0);
    srNo_ = fieldAt(statement_, 1);
    timeAndDate_ = fieldAt(statement_, 2);
    time_ = timeAndDate_.type == sqlite::Statement::Type::Text ? parseStoredTime(timeAndDate_.text)
                                                               : std::nullopt;
    for (int channel = 0; channel < channels; ++channel)
        temps_[std::size_t(channel)] = fieldAt(statement_, 3 + channel);
    timeMs_ = fieldAt(statement_, 3 + channels);
    return true;
}

RecordReader::RecordReader(const QString& path)
    : path_(path)
    , db_(openForReading(path)) {
    try {
        db_.setBusyTimeout(LogStore::busyTimeoutMs);
        sqlite::Statement columns = db_.prepare("SELECT name FROM pragma_table_info('log')");
        QStringList missing;
        for (const char* name : recordfields::names)
            missing << QString::fromUtf8(name);
        bool anyColumn = false;
        while (columns.step()) {
            anyColumn = true;
            const QString name = columns.text(0);
            missing.removeIf([&](const QString& field) {
                return field.compare(name, Qt::CaseInsensitive) == 0;
            });
            hasTimeMs_ =
                hasTimeMs_ || name.compare(QLatin1String("TimeMs"), Qt::CaseInsensitive) == 0;
        }
        if (!anyColumn)
            throw StoreFailure(
                QStringLiteral("The record file %1 has no table log.").arg(shown(path)));
        if (!missing.isEmpty())
            throw StoreFailure(
                QStringLiteral("The record file %1 cannot be read: its table log lacks the "
                               "field%2 %3.")
                    .arg(shown(path), missing.size() > 1 ? QStringLiteral("s") : QString(),
                         missing.join(QStringLiteral(", "))));
    } catch (const sqlite::Error& error) {
        fail(error);
    }
}

void RecordReader::fail(const sqlite::Error& error) const {
    throw StoreFailure(
        QStringLiteral("The record file %1 cannot be read: %2.").arg(shown(path_), error.reason()));
}

std::int64_t RecordReader::count() {
    try {
        sqlite::Statement count = db_.prepare("SELECT count(*) FROM log");
        count.step();
        return count.integer(0);
    } catch (const sqlite::Error& error) {
        fail(error);
    }
}

std::optional<std::int64_t> RecordReader::tally() {
    try {
        // A tally of the form before it had `through` counts every record itself.
        const bool counting = [&] {
            sqlite::Statement through =
                db_.prepare("SELECT 1 FROM pragma_table_info('log_tally') WHERE name = 'through'");
            return through.step();
        }();
        sqlite::Statement tally =
            db_.prepare(counting ? logtally::count : logtally::countUncounted);
        if (!tally.step() || tally.type(0) != sqlite::Statement::Type::Integer)
            return std::nullopt;
        const std::int64_t records = tally.integer(0);
        if (tally.step())
            return std::nullopt;
        return records;
    } catch (const sqlite::Error&) {
        return std::nullopt;
    }
}

std::int64_t RecordReader::expectedCount() {
    const std::optional<std::int64_t> tallied = tally();
    return tallied && *tallied >= 0 ? *tallied : count();
}

RecordCursor RecordReader::records(std::int64_t afterRowid) {
    try {
        sqlite::Statement statement = db_.prepare(selectRecords(hasTimeMs_).constData());
        statement.bind(1, afterRowid);
        return RecordCursor(std::move(statement), path_);
    } catch (const sqlite::Error& error) {
        fail(error);
    }
}

RecordReader::Snapshot::Snapshot(RecordReader& reader)
    : reader_(reader)
    , outermost_(sqlite3_get_autocommit(reader.db_.handle()) != 0) {
    // Inside a snapshot already taken, the reads go on in that one.
    if (!outermost_)
        return;
    try {
        // A deferred transaction takes its snapshot at the first read.
        reader_.db_.execute("BEGIN");
        reader_.db_.execute("SELECT count(*) FROM sqlite_schema");
    } catch (const sqlite::Error& error) {
        reader_.fail(error);
    }
}

RecordReader::Snapshot::~Snapshot() {
    if (!outermost_)
        return;
    try {
        reader_.db_.execute("COMMIT");
    } catch (const sqlite::Error&) {
        // Ending a read cannot lose anything.
    }
}
