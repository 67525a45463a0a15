/*
 * Runs the checks over a record file and gathers what fails as lines of text. The file is first
 * judged from outside, and one that is missing or refused ends the run there. Integrity and schema
 * are then read over a read-only connection in one transaction. The schema found decides what
 * follows: the records are walked when table log has its fields, and the count is compared when
 * log_tally is there too. Findings pass through one Findings object, which caps each kind, and
 * reach the report at the end, so a failure midway keeps what was found before it.
 */
#include "recordfile/Check.h"

#include "recordfile/PartFile.h"
#include "recordfile/RecordReader.h"
#include "recordfile/RecordRules.h"
#include "store/LogStore.h"
#include "store/StoreFile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <map>
#include <optional>

namespace {

// Findings of each kind, the first few in full and the rest counted.
class Findings {
public:
    // Counts each finding but keeps at most shownPerKind lines of its kind: of 25 integrity
    // findings, 20 are stored and lines() sums up the other 5.
    void add(const QString& kind, const QString& text) {
        // operator[] makes the entry of a kind not seen before, with a count of 0.
        int& count = counts_[kind];
        ++count;
        if (count <= CheckReport::shownPerKind)
            lines_ << QStringLiteral("%1: %2").arg(kind, text);
    }
    // The kept lines come first, in the order they were found with the kinds mixed, then one
    // summary line for each kind that went over the limit.
    QStringList lines() const {
        QStringList all = lines_;
        for (const auto& [kind, count] : counts_)
            if (count > CheckReport::shownPerKind)
                all << QStringLiteral("%1: %2 more findings of this kind")
                           .arg(kind)
                           .arg(count - CheckReport::shownPerKind);
        return all;
    }

private:
    QStringList lines_;
    // Sorted by kind, which fixes the order of the summary lines.
    std::map<QString, int> counts_;
};

QString describe(const FieldView& field) {
    switch (field.type) {
    case sqlite::Statement::Type::Null:
        return QStringLiteral("nothing");
    case sqlite::Statement::Type::Integer:
        return QString::number(field.integer);
    case sqlite::Statement::Type::Real:
        // 17 significant digits tell any two doubles apart, at the price of showing 0.1 as
        // 0.10000000000000001.
        return QString::number(field.number, 'g', 17);
    case sqlite::Statement::Type::Text:
    case sqlite::Statement::Type::Blob:
        return recordrules::quoted(field.text);
    }
    return {};
}

QString timeText(const StoredTime& time) {
    return QString::fromStdString(time.storedText());
}

// A sound database answers with the single row "ok"; anything else but a heading becomes a
// finding. SQLite itself stops after 100 errors by default, so the number summed up for this kind
// can be lower than the number of faults.
void checkIntegrity(sqlite::Connection& db, Findings& findings) {
    sqlite::Statement check = db.prepare("PRAGMA integrity_check");
    while (check.step()) {
        // A row can hold several lines, under a heading naming the database.
        for (const QString& line : check.text(0).split(u'\n', Qt::SkipEmptyParts))
            if (line != QLatin1String("ok") && !line.startsWith(QLatin1String("***")))
                findings.add(QStringLiteral("integrity"), line);
    }
}

// What checkSchema found, which tells run how far it may go. tally is set only after log, so a
// true tally implies a true log.
struct SchemaFound {
    bool empty = false; // no schema at all: a new file, before the station made its tables
    bool log = false;   // table log with its ten fields: the records can be checked
    bool tally = false; // table log_tally: its count can be compared
};

// Returns early, with log still false, when there is no table log or it lacks a field, so that no
// record is read through columns that are not there. A missing tally or trigger is a finding but
// does not stop the record checks.
SchemaFound checkSchema(sqlite::Connection& db, Findings& findings) {
    SchemaFound found;
    // SQLite compares names without regard to case, so both maps are keyed by the lower-case name.
    QHash<QString, QString> entries; // lower-case name -> type
    QHash<QString, QString> tables;  // lower-case name -> the table a trigger is on
    sqlite::Statement schema =
        db.prepare("SELECT lower(name), type, lower(tbl_name) FROM sqlite_schema");
    while (schema.step()) {
        entries.insert(schema.text(0), schema.text(1));
        tables.insert(schema.text(0), schema.text(2));
    }
    // An empty schema is no finding: run passes it on as newFile.
    if (entries.isEmpty()) {
        found.empty = true;
        return found;
    }
    const QString log = QStringLiteral("log");
    if (!entries.contains(log)) {
        findings.add(QStringLiteral("schema"), QStringLiteral("there is no table log"));
        return found;
    }
    // A view named log would answer the same queries, so the type is checked as well as the name.
    if (entries.value(log) != QLatin1String("table")) {
        findings.add(QStringLiteral("schema"),
                     QStringLiteral("log is a %1, not a table").arg(entries.value(log)));
        return found;
    }
    // Starts with the ten names and strikes out each one the table has; what is left is missing.
    // Columns beyond the ten are passed over without a finding.
    QStringList missing;
    for (const char* name : recordfields::names)
        missing << QString::fromUtf8(name);
    sqlite::Statement columns = db.prepare("SELECT name FROM pragma_table_info('log')");
    while (columns.step()) {
        const QString name = columns.text(0);
        missing.removeIf(
            [&](const QString& field) { return field.compare(name, Qt::CaseInsensitive) == 0; });
    }
    if (!missing.isEmpty()) {
        findings.add(QStringLiteral("schema"),
                     QStringLiteral("table log lacks the field%1 %2")
                         .arg(missing.size() > 1 ? QStringLiteral("s") : QString(),
                              missing.join(QStringLiteral(", "))));
        return found;
    }
    found.log = true;
    // value() gives an empty string for an absent name, so an absent log_tally and one that is not
    // a table both give false.
    found.tally = entries.value(QStringLiteral("log_tally")) == QLatin1String("table");
    if (!found.tally)
        findings.add(QStringLiteral("schema"), QStringLiteral("there is no table log_tally"));
    // A trigger of the right name on another table counts as missing too, since it would not fire
    // for changes to log.
    for (const char* trigger : {"log_tally_insert", "log_tally_delete"}) {
        const QString name = QString::fromLatin1(trigger);
        if (entries.value(name) != QLatin1String("trigger") || tables.value(name) != log)
            findings.add(QStringLiteral("schema"),
                         QStringLiteral("there is no trigger %1 on table log").arg(name));
    }
    return found;
}

// Walks the records once, comparing each with what came before it. The three previous values are
// carried on by different rules, which decide how many findings one bad record causes. A cancelled
// walk keeps its findings but leaves report.records at 0.
void checkRecords(RecordReader& reader, Findings& findings, CheckReport& report,
                  Progress* progress) {
    // Emptied by a record without a valid serial, so the record after it is not compared: 4, x, 6
    // gives one finding, for x. After a gap the count goes on from the new number: 4, 6, 7 gives
    // one finding, at 6.
    std::optional<std::int64_t> previousSerial;
    // The last valid time, kept across records whose time is bad. It also follows a step back, so
    // 10:00, 09:00, 09:30 gives one finding, at 09:00.
    std::optional<StoredTime> previousTime;
    // The highest TimeMs so far, not the last one: 500, 300, 400 gives two findings, both against
    // 500, since each value must be later than all before it.
    std::optional<std::int64_t> previousTimeMs;
    RecordCursor record = reader.records();
    ProgressTicker ticker(progress, reader.expectedCount());
    std::int64_t position = 0;
    while (record.next()) {
        if (!ticker.tick()) {
            report.cancelled = true;
            return;
        }
        ++position;
        const std::optional<std::int64_t> serial = recordrules::serialNumber(record.srNo());
        if (!serial)
            findings.add(QStringLiteral("sr no"),
                         QStringLiteral("record %1 has Sr No %2, not a serial number")
                             .arg(position)
                             .arg(describe(record.srNo())));
        else if (previousSerial && *serial != *previousSerial + 1)
            findings.add(QStringLiteral("sr no"), QStringLiteral("record %1 has Sr No %2 after %3")
                                                      .arg(position)
                                                      .arg(*serial)
                                                      .arg(*previousSerial));
        previousSerial = serial;

        const std::optional<StoredTime>& time = record.time();
        if (!time) {
            findings.add(QStringLiteral("time"),
                         QStringLiteral("record %1 has TimeAndDate %2, not a date and time in the "
                                        "stored form")
                             .arg(position)
                             .arg(describe(record.timeAndDate())));
        } else {
            // Instants are compared, not clock times, so 02:59 at +02:00 followed by 02:00 at
            // +01:00 is in order. Equal times pass.
            if (previousTime && time->utc() < previousTime->utc())
                findings.add(QStringLiteral("time"),
                             QStringLiteral("record %1 at %2 is earlier than the record before "
                                            "it at %3")
                                 .arg(position)
                                 .arg(timeText(*time), timeText(*previousTime)));
            previousTime = time;
        }
        // Records from before TimeMs was kept hold none; the others each a later one, as
        // the consumers of a published log key records by their time.
        const FieldView& timeMs = record.timeMs();
        // Unlike the times above, an equal TimeMs is a finding, because two records with one key
        // would collide.
        if (timeMs.type == sqlite::Statement::Type::Integer) {
            if (previousTimeMs && timeMs.integer <= *previousTimeMs)
                findings.add(QStringLiteral("time"),
                             QStringLiteral("record %1 has TimeMs %2, not after the %3 of a "
                                            "record before it: published, one would take the "
                                            "other's place")
                                 .arg(position)
                                 .arg(timeMs.integer)
                                 .arg(*previousTimeMs));
            // value_or makes the first TimeMs its own maximum.
            previousTimeMs = std::max(timeMs.integer, previousTimeMs.value_or(timeMs.integer));
        } else if (!timeMs.isNull()) {
            findings.add(QStringLiteral("time"),
                         QStringLiteral("record %1 has TimeMs %2, not a time in milliseconds")
                             .arg(position)
                             .arg(describe(timeMs)));
        }

        // Each bad channel is a finding of its own, so a record with eight bad values uses up 8 of
        // the 20 lines shown for this kind.
        for (int channel = 0; channel < RecordCursor::channels; ++channel) {
            const FieldView& value = record.temp(channel);
            if (!value.isNumber())
                findings.add(QStringLiteral("value"),
                             QStringLiteral("record %1 has Temp%2 %3, not a number")
                                 .arg(position)
                                 .arg(channel + 1)
                                 .arg(describe(value)));
            else if (!recordrules::temperature(value.number))
                findings.add(QStringLiteral("value"),
                             QStringLiteral("record %1 has Temp%2 %3, not a finite number")
                                 .arg(position)
                                 .arg(channel + 1)
                                 .arg(describe(value)));
        }
    }
    // Reached only when the walk got to the end, so the count is never a partial one.
    report.records = position;
}

} // namespace

// Problems with the file or the database become findings rather than exceptions for the failures
// caught here. The order matters: the schema must be known before a RecordReader is used on the
// file.
CheckReport CheckReport::run(const QString& path, Progress* progress) {
    CheckReport report;
    Findings findings;
    const QString shown = QDir::toNativeSeparators(path);
    const StoreFile file = StoreFile::inspect(path);
    // These two early returns write to the report directly, and leftovers beside the file are then
    // not looked for.
    if (file.kind == StoreFile::Kind::Missing) {
        report.findings << QStringLiteral("file: %1 does not exist").arg(shown);
        return report;
    }
    if (const QString refusal = file.refusal(); !refusal.isEmpty()) {
        report.findings << QStringLiteral("file: %1 cannot be used: %2").arg(shown, refusal);
        return report;
    }
    try {
        sqlite::Connection db(path, sqlite::Connection::Mode::ReadOnly);
        // Lets a read wait for a lock held by another connection for a while before it fails as
        // busy.
        db.setBusyTimeout(LogStore::busyTimeoutMs);
        // One view of the file for every check, while the station appends.
        db.execute("BEGIN");
        checkIntegrity(db, findings);
        const SchemaFound schema = checkSchema(db, findings);
        // Ends this connection's view. The records are read through the reader's own snapshot,
        // which may already hold rows appended since.
        db.execute("COMMIT");
        report.newFile = schema.empty;
        if (schema.log) {
            RecordReader reader(path);
            const RecordReader::Snapshot snapshot(reader);
            checkRecords(reader, findings, report, progress);
            // Read while the snapshot still stands, so the tally and the records counted belong to
            // the same state of the file even if the station appends meanwhile.
            const std::optional<std::int64_t> tally = reader.tally();
            // After a cancelled walk report.records is 0, and comparing it would report a
            // difference that is not there.
            if (!report.cancelled && schema.tally) {
                if (!tally)
                    findings.add(QStringLiteral("tally"),
                                 QStringLiteral("log_tally does not hold one count"));
                else if (*tally != report.records)
                    findings.add(QStringLiteral("tally"),
                                 QStringLiteral("log_tally says %1 records, table log holds %2")
                                     .arg(*tally)
                                     .arg(report.records));
            }
        }
    } catch (const sqlite::Error& error) {
        // Becomes one more finding; those gathered before the failure stay, and the checks not yet
        // run are skipped.
        findings.add(QStringLiteral("file"),
                     QStringLiteral("%1 cannot be read: %2").arg(shown, error.reason()));
    } catch (const StoreFailure& failure) {
        findings.add(QStringLiteral("file"), QString::fromUtf8(failure.what()));
    }
    // Outside the try block, so leftovers are listed after a cancelled or failed check as well.
    for (const PartFile::Leftover& leftover : PartFile::leftovers(QFileInfo(path).absolutePath()))
        findings.add(QStringLiteral("leftover"),
                     QStringLiteral("%1 holds an unfinished %2 (%3) that an interrupted run of "
                                    "calvenor-log left; the next export or prune into this "
                                    "folder removes it")
                         .arg(QDir::toNativeSeparators(leftover.folder) + u'/',
                              QDir::toNativeSeparators(leftover.destination),
                              QLocale::c().formattedDataSize(leftover.bytes)));
    report.findings = findings.lines();
    return report;
}
