/*
 * Brings the rows of a CSV file into a record store, in two passes over the CSV. The first reads
 * each row and notes the bad ones without opening the store; the second reads the file again and
 * inserts the good rows in one transaction, so memory does not grow with the number of rows.
 * RowReader serves both passes and turns each line into a Row or a problem text. The import is
 * refused while another process holds the store: this is asked before the first pass and settled
 * by taking the lock before the second.
 */
#include "recordfile/Import.h"

#include "recordfile/CsvReader.h"
#include "recordfile/Failures.h"
#include "recordfile/RecordRules.h"
#include "recordfile/StoredTime.h"
#include "store/LogStore.h"
#include "store/StationLock.h"
#include "store/UnsentRecords.h"

#include <QDir>
#include <QRegularExpression>
#include <array>
#include <charconv>
#include <optional>

namespace {

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Takes blanks and tabs off both ends. The result points into the text given, which must outlive
// it.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Where each record field is among the CSV's columns.
struct Columns {
    static constexpr int srNo = 0;
    static constexpr int timeAndDate = 1;
    // Indexed by record field: 0 is Sr No, 1 TimeAndDate and 2 to 9 Temp1 to Temp8. The value is
    // the column in the CSV, or -1 while none has been found.
    std::array<int, 10> at{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    // The number of columns in the header, unknown ones included; each row must have as many.
    std::size_t count = 0;

    // Columns may stand in any order and unknown ones are ignored. Fields not found stay at -1,
    // which the caller has to check.
    static Columns fromHeader(const std::vector<std::string>& header) {
        static const std::array<QString, 10> keys = {
            QStringLiteral("srno"),  QStringLiteral("timeanddate"), QStringLiteral("temp1"),
            QStringLiteral("temp2"), QStringLiteral("temp3"),       QStringLiteral("temp4"),
            QStringLiteral("temp5"), QStringLiteral("temp6"),       QStringLiteral("temp7"),
            QStringLiteral("temp8")};
        // A temperature's field may have the channel's name and unit after it, as export
        // writes them: "Temp4 Mash tun [°C]".
        static const QRegularExpression named(QStringLiteral(R"(^temp\s*([1-8])\s.*$)"),
                                              QRegularExpression::CaseInsensitiveOption |
                                                  QRegularExpression::DotMatchesEverythingOption);
        Columns columns;
        columns.count = header.size();
        for (std::size_t column = 0; column < header.size(); ++column) {
            const QString text = QString::fromUtf8(trimmed(header[column]));
            // Case and blanks do not matter, so "Sr No", "SrNo" and "sr no" all become srno.
            QString key = QString(text).remove(u' ').toLower();
            // The pattern wants white space after the digit: "Temp4 Mash tun" becomes temp4, while
            // "Temp12" does not match and its key fits no field. A bare "Temp4" does not match
            // either but already has the right key.
            if (const QRegularExpressionMatch match = named.match(text); match.hasMatch())
                key = QStringLiteral("temp") + match.captured(1);
            for (std::size_t field = 0; field < keys.size(); ++field)
                if (key == keys[field] && columns.at[field] < 0)
                    columns.at[field] = int(column);
        }
        return columns;
    }
};

// One good row, ready to insert. srNo stays empty when the records are renumbered.
struct Row {
    std::string srNo;
    StoredTime time;
    std::array<double, 8> temps{};
};

// Reads the rows one at a time and turns them into records, or says why a row is bad.
class RowReader {
public:
    RowReader(const QString& csvPath, bool renumber, const LocalTime& local)
        : csv_(csvPath)
        , renumber_(renumber)
        , local_(local) {
        // Takes the header off the file, so that next() begins with the first data row. A file
        // without a single record has no header and is refused.
        std::vector<std::string> header;
        if (!csv_.next(header))
            throw InputFailure(QStringLiteral("%1 is empty.").arg(shown(csvPath)));
        columns_ = Columns::fromHeader(header);
        QStringList missing;
        for (std::size_t field = 0; field < columns_.at.size(); ++field) {
            // When renumbering, the CSV may do without Sr No; its column is then never read.
            if (field == Columns::srNo && renumber_)
                continue;
            if (columns_.at[field] < 0)
                missing << QString::fromUtf8(recordFieldName(field));
        }
        if (!missing.isEmpty())
            throw InputFailure(
                QStringLiteral("%1: its first line is not a header with the fields %2 (it lacks "
                               "%3).")
                    .arg(shown(csvPath), QStringLiteral("Sr No, TimeAndDate, Temp1 ... Temp8"),
                         missing.join(QStringLiteral(", "))));
    }

    // The next row: a record, or a problem; false at the end.
    bool next(std::optional<Row>& row, QString& problem) {
        for (;;) {
            if (!csv_.next(fields_))
                return false;
            // A blank line arrives as one empty field. An open quote at the end of the file can
            // look the same, but must be reported as a bad row.
            if (fields_.size() == 1 && trimmed(fields_[0]).empty() && !csv_.unclosedQuote())
                continue; // a blank line
            // Emptied first, as the caller reuses the variable: read() fills it only for a good
            // row, so an empty row means that problem holds the reason.
            row.reset();
            problem = read(row);
            return true;
        }
    }

    std::int64_t line() const { return csv_.line(); }

private:
    static const char* recordFieldName(std::size_t field) {
        static constexpr std::array<const char*, 10> names = {
            "Sr No", "TimeAndDate", "Temp1", "Temp2", "Temp3",
            "Temp4", "Temp5",       "Temp6", "Temp7", "Temp8"};
        return names[field];
    }

    // Valid only once read() has compared the field count, as the index is not checked here. The
    // view points into fields_ and lasts until the next row is read.
    std::string_view field(std::size_t recordField) const {
        return trimmed(fields_[std::size_t(columns_.at[recordField])]);
    }

    // Returns an empty string and fills row when all is well, else the first problem met.
    QString read(std::optional<Row>& row) {
        // Checked before the field count, since an open quote swallows the commas and lines after
        // it and would make that message misleading.
        if (csv_.unclosedQuote())
            return QStringLiteral("a quoted field is not closed");
        if (fields_.size() != columns_.count)
            return QStringLiteral("it has %1 fields, the header %2")
                .arg(fields_.size())
                .arg(columns_.count);
        Row made;
        if (!renumber_) {
            const std::string_view serial = field(Columns::srNo);
            const std::optional<std::int64_t> number = recordrules::serialNumber(serial);
            if (!number)
                return QStringLiteral("Sr No %1 is not a serial number (%2)")
                    .arg(recordrules::quoted(serial), recordrules::serialRule());
            // Written from the parsed number, not copied from the text of the CSV.
            made.srNo = std::to_string(*number);
        }
        const std::string_view when = field(Columns::timeAndDate);
        QString timeProblem;
        const std::optional<StoredTime> time = readTime(when, timeProblem);
        if (!time)
            return QStringLiteral("TimeAndDate %1 %2").arg(recordrules::quoted(when), timeProblem);
        if (!recordrules::storedForm(*time))
            return QStringLiteral("TimeAndDate %1 cannot be stored as a date and time")
                .arg(recordrules::quoted(when));
        made.time = *time;
        for (std::size_t channel = 0; channel < 8; ++channel) {
            const std::string_view given = field(2 + channel);
            std::string_view value = given;
            // std::from_chars takes no leading plus sign, so +23.5 is read as 23.5.
            if (!value.empty() && value.front() == '+')
                value.remove_prefix(1);
            double number = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), number);
            const QString name =
                QStringLiteral("Temp%1 %2").arg(channel + 1).arg(recordrules::quoted(given));
            // Covers both ends of the range: 1e999 is too large and 1e-400 too small.
            if (error == std::errc::result_out_of_range)
                return name + QStringLiteral(" is beyond the range of numbers");
            // The whole text must be used up: for 23.5C or 23,5 reading stops early and the row is
            // refused.
            if (value.empty() || error != std::errc() || end != value.data() + value.size())
                return name + QStringLiteral(" is not a number");
            // std::from_chars also accepts inf and nan, which are turned away here.
            if (!recordrules::temperature(number))
                return name + QStringLiteral(" is not a finite number");
            made.temps[channel] = number;
        }
        // Set only by a row that passed in full, so a bad row cannot sway how the next local time
        // is read.
        previous_ = made.time.utc();
        row = std::move(made);
        return {};
    }

    // Gives the time with its offset from UTC, taken from the text when it has one and from the
    // local time zone when not. On failure problem holds the end of a sentence that read() begins
    // with the field and its text.
    std::optional<StoredTime> readTime(std::string_view text, QString& problem) {
        // mdb-export's month/day/year with a two- or four-digit year, or ISO 8601 with a
        // blank or a T and an optional offset.
        static const QRegularExpression access(QStringLiteral(
            R"(^(\d{1,2})/(\d{1,2})/(\d{2}|\d{4}) (\d{1,2}):(\d\d):(\d\d)(?: ?([AaPp])[Mm])?$)"));
        static const QRegularExpression iso(QStringLiteral(
            R"(^(\d{4})-(\d\d)-(\d\d)[T ](\d\d):(\d\d):(\d\d)(Z|[+-]\d\d:?\d\d)?$)"));
        const QString value = QString::fromUtf8(text.data(), qsizetype(text.size()));
        WallTime wall;
        QString offset;
        if (const QRegularExpressionMatch m = access.match(value); m.hasMatch()) {
            int year = m.captured(3).toInt();
            // 68 becomes 2068 and 69 becomes 1969.
            if (m.captured(3).size() == 2)
                year += year < 69 ? 2000 : 1900; // as strptime's %y reads it
            int hour = m.captured(4).toInt();
            if (m.hasCaptured(7)) {
                // A 12-hour clock, as in the US English locale.
                if (hour < 1 || hour > 12) {
                    problem = QStringLiteral("is not a date and time");
                    return std::nullopt;
                }
                // The remainder turns 12 into 0 before the afternoon is added: 12 AM gives 0, 12
                // PM gives 12 and 5 PM gives 17.
                hour = hour % 12 + (m.captured(7).compare(u"p", Qt::CaseInsensitive) == 0 ? 12 : 0);
            }
            // The text has the month first, then the day, then the year; WallTime is filled from
            // the year down.
            wall = {year, m.captured(1).toInt(), m.captured(2).toInt(),
                    hour, m.captured(5).toInt(), m.captured(6).toInt()};
        } else if (const QRegularExpressionMatch m = iso.match(value); m.hasMatch()) {
            wall = {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                    m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()};
            offset = m.captured(7);
        } else {
            problem = QStringLiteral("is not a date and time");
            return std::nullopt;
        }
        // The patterns check only how many digits there are, so a date such as 13/45/2024 gets as
        // far as this.
        if (!WallTime::valid(wall.year, wall.month, wall.day, wall.hour, wall.minute,
                             wall.second)) {
            problem = QStringLiteral("is not a date and time");
            return std::nullopt;
        }
        StoredTime time;
        time.wall = wall;
        if (offset == QLatin1String("Z"))
            return time;
        if (!offset.isEmpty()) {
            // For -05:30 the digits are 0530, so hours is 5, minutes is 30 and the offset is
            // -19800 seconds. The form without a colon gives the same.
            const QString digits = QString(offset.mid(1)).remove(u':');
            const int hours = digits.left(2).toInt();
            const int minutes = digits.mid(2).toInt();
            if (hours > 18 || minutes > 59) {
                problem = QStringLiteral("has an offset from UTC that is none");
                return std::nullopt;
            }
            time.offsetSeconds = (hours * 3600 + minutes * 60) * (offset.startsWith(u'-') ? -1 : 1);
            return time;
        }
        // Local time: in the hour repeated when clocks go back, the first time unless that
        // would put the record before the one above it.
        const std::vector<std::int64_t> instants = local_.instantsAt(wall.seconds());
        if (instants.empty()) {
            problem = QStringLiteral("falls in the hour skipped when clocks were put forward");
            return std::nullopt;
        }
        // For example, in a repeated hour from 02:00 to 03:00, a row at 02:10 after one at 02:50
        // would go backwards if read as the first 02:10, so the second is taken.
        std::int64_t instant = instants.front();
        if (instants.size() > 1 && previous_ && instant < *previous_)
            instant = instants.back();
        // The offset is how far the wall clock is ahead of UTC: a wall time of 12:00 for the
        // instant 10:00 UTC gives 7200.
        time.offsetSeconds = int(wall.seconds() - instant);
        return time;
    }

    CsvReader csv_;
    bool renumber_;
    // Held by reference, so the LocalTime must outlive the reader.
    const LocalTime& local_;
    Columns columns_;
    // Reused for each row; the views that field() returns point into it.
    std::vector<std::string> fields_;
    // The instant of the last good row, empty before the first. Each pass makes a new RowReader,
    // so both begin without one and read ambiguous times alike.
    std::optional<std::int64_t> previous_;
};

} // namespace

// Returns normally when rows are bad or the import is cancelled, with the counts in the result;
// throws when the store is held, the CSV cannot be read or the records cannot be added.
Import::Result Import::run(const QString& storePath, const QString& csvPath, const Options& options,
                           const LocalTime& local, Progress* progress) {
    // A running station numbers its records from the count it loaded at its start: any
    // record added beside it could take a number it is about to give.
    const auto refuse = [&](const LockHolder& holder) {
        const QString advice =
            holder.kind == LockHolder::Kind::Station
                ? QStringLiteral(", and the station numbers new records on from the count it "
                                 "read at its start. End the station, import, and start it "
                                 "again.")
                : QStringLiteral("; import once it is done.");
        return StoreFailure(QStringLiteral("The records of %1 were not imported into %2: %3%4")
                                .arg(shown(csvPath), shown(storePath), holder.text(), advice));
    };
    // Turns the user away before a long CSV is read. It takes no lock, so the question is settled
    // again further down.
    if (const std::optional<LockHolder> holder = StationLock::holder(storePath))
        throw refuse(*holder);

    Result result;
    std::optional<Row> row;
    QString problem;
    {
        RowReader rows(csvPath, options.renumber, local);
        // The number of rows is not known in this pass, so the total is given as 0.
        ProgressTicker ticker(progress, 0);
        while (rows.next(row, problem)) {
            ++result.rows;
            if (!ticker.tick()) {
                result.cancelled = true;
                return result;
            }
            if (row)
                continue;
            ++result.badRows;
            // badRows counts them all, but only the first shownBad are kept with their line and
            // reason.
            if (result.bad.size() < std::size_t(shownBad))
                result.bad.push_back({rows.line(), problem});
        }
    }
    // Nothing is written if a bad row may not be skipped or if no good row is left. The second
    // test also catches a CSV with a header alone, where both counts are 0.
    if ((result.badRows > 0 && !options.skipBad) || result.badRows == result.rows)
        return result;

    const std::shared_ptr<LogStore> store = LogStore::open(storePath);
    std::optional<LockHolder> holder;
    // Catches a station or another holder that came after the first check. The lock is held until
    // run returns, so it covers the inserts and the checkpoint.
    const std::unique_ptr<StationLock> lock = StationLock::forImport(storePath, holder);
    if (holder)
        throw refuse(*holder);
    sqlite::Connection& db = store->connection();
    // Can promise that nothing was imported because an exception inside the try block leaves the
    // transaction uncommitted.
    const auto failed = [&](QString reason) {
        if (!reason.endsWith(u'.'))
            reason += u'.';
        return StoreFailure(QStringLiteral("The records of %1 could not be added to %2: %3 Nothing "
                                           "was imported.")
                                .arg(shown(csvPath), shown(storePath), reason));
    };
    try {
        sqlite::Statement insert =
            db.prepare("INSERT INTO log (\"Sr No\", TimeAndDate, Temp1, Temp2, Temp3, Temp4, "
                       "Temp5, Temp6, Temp7, Temp8) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                       "?10)");
        RowReader rows(csvPath, options.renumber, local);
        // The first pass has counted the good rows, so this ticker has a true total.
        ProgressTicker ticker(progress, result.rows - result.badRows);
        // One transaction: whatever ends the import (a failure, an interrupt, the process
        // killed, the power cut), the file holds all of its records or none of them.
        sqlite::Transaction transaction(db);
        // Must come before the first insert, after which the last record would be an imported one.
        // Inside the transaction, it is undone along with the rest.
        unsent::endRangesAtLastRecord(db);
        std::int64_t serial = 0;
        if (options.renumber) {
            // The two patterns together pass only text made wholly of digits; without them the
            // cast would read 12a as 12. The cast is needed for the maximum too, as in text 9
            // comes after 10.
            sqlite::Statement highestSerial = db.prepare(
                "SELECT max(CAST(\"Sr No\" AS INTEGER)) FROM log WHERE \"Sr No\" GLOB '[0-9]*' "
                "AND \"Sr No\" NOT GLOB '*[^0-9]*'");
            highestSerial.step();
            // If the highest number in the table is 41, the first record imported gets 42.
            serial = highestSerial.integer(0) + 1;
            result.firstSerial = serial;
        }
        std::int64_t added = 0;
        while (rows.next(row, problem)) {
            // Bad rows reach this point only with skipBad. They are passed over before a number is
            // taken, so renumbered records have no gaps.
            if (!row)
                continue;
            // Sr No is bound as text in either case, the temperatures below as numbers.
            insert.bind(1, options.renumber ? QString::number(serial++)
                                            : QString::fromStdString(row->srNo));
            insert.bind(2, QString::fromStdString(row->time.storedText()));
            // Parameters 3 to 10 are Temp1 to Temp8, in the order of the INSERT.
            for (int channel = 0; channel < 8; ++channel)
                insert.bind(3 + channel, row->temps[std::size_t(channel)]);
            insert.run();
            ++added;
            if (!ticker.tick()) {
                result.cancelled = true;
                return result; // rolled back
            }
        }
        transaction.commit();
        // Set only after the commit, so a cancelled import does not report records that were
        // rolled back.
        result.imported = added;
    } catch (const sqlite::Error& error) {
        throw failed(error.reason());
    } catch (const InputFailure& failure) {
        // The CSV is read a second time here, so it can still fail after a first pass without
        // trouble.
        throw failed(QString::fromUtf8(failure.what()));
    }
    // The log of one large transaction goes back into the file now rather than stay on
    // the disk until the station next writes.
    try {
        // Stands after the try block, where the transaction has ended, as SQLite does not
        // checkpoint inside a connection's own write transaction.
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const sqlite::Error&) {
        // A reader holds it back; the station's next checkpoint does it.
    }
    return result;
}
