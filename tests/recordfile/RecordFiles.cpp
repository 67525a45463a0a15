/*
 * Builds and reads record files for the tests through short-lived SQLite connections.
 * createMinutes makes its rows with stationRow and minute and hands them to create, which lets
 * LogStore lay out the file before append fills it; that order matters, because append opens the
 * file without asking for it to be created. Values pass between QVariant and SQLite through
 * bindValue on the way in and variantOf on the way out. No connection outlives the function that
 * opened it, so a test can go on to the raw file or to the code under test.
 */
#include "RecordFiles.h"

#include "store/LogStore.h"
#include "store/Sqlite.h"

namespace recordfiles {

namespace {

constexpr const char* insertSql =
    "INSERT INTO log (\"Sr No\", TimeAndDate, Temp1, Temp2, Temp3, Temp4, Temp5, Temp6, Temp7, "
    "Temp8) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// Binds by the type the QVariant holds, not by the field, so a test can store text in a
// temperature field. A type other than text, int or qlonglong goes in as a double.
void bindValue(sqlite::Statement& statement, int index, const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return; // left unbound: NULL
    if (value.typeId() == QMetaType::QString)
        statement.bind(index, value.toString());
    else if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong)
        statement.bind(index, std::int64_t(value.toLongLong()));
    else
        statement.bind(index, value.toDouble());
}

// A value that is not text, integer or real, such as NULL, comes back as an invalid QVariant.
QVariant variantOf(const sqlite::Value& value) {
    if (const auto* text = std::get_if<QString>(&value))
        return *text;
    if (const auto* integer = std::get_if<std::int64_t>(&value))
        return qlonglong(*integer);
    if (const auto* number = std::get_if<double>(&value))
        return *number;
    return {};
}

} // namespace

QString minute(int n) {
    // Hours run on past midnight and are split into day and hour: n = 845 gives hour 24, so
    // 2026-12-23 00:05:00+01:00. The day stays within December for n below 13800.
    const int hour = 10 + n / 60;
    return QStringLiteral("2026-12-%1 %2:%3:00+01:00")
        .arg(22 + hour / 24)
        .arg(hour % 24, 2, 10, QChar(u'0'))
        .arg(n % 60, 2, 10, QChar(u'0'));
}

// The serial number goes in as text. The temperatures rise by one per channel: first = 20.0 gives
// 20 to 27.
Row stationRow(std::int64_t serial, const QString& time, double first) {
    Row row{QString::number(serial), time};
    for (int channel = 0; channel < 8; ++channel)
        row << first + channel;
    return row;
}

void append(const QString& path, const std::vector<Row>& rows) {
    sqlite::Connection db(path, sqlite::Connection::Mode::ReadWrite);
    sqlite::Transaction transaction(db);
    for (const Row& row : rows) {
        // Prepared for each row, so a field left unbound cannot keep the value of the row before.
        // A row of fewer than ten values is filled up with NULL.
        sqlite::Statement insert = db.prepare(insertSql);
        for (int field = 0; field < 10; ++field)
            bindValue(insert, field + 1, field < row.size() ? row[field] : QVariant());
        insert.run();
    }
    transaction.commit();
}

void create(const QString& path, const std::vector<Row>& rows) {
    LogStore::open(path);
    append(path, rows);
}

void createMinutes(const QString& path, int count) {
    std::vector<Row> rows;
    // n = 13 gives serial number 14 at 10:13, with Temp1 20.3 and Temp8 27.3.
    for (int n = 0; n < count; ++n)
        rows.push_back(stationRow(n + 1, minute(n), 20.0 + (n % 10) / 10.0));
    create(path, rows);
}

// No transaction surrounds the statements: they take effect one by one, and SQLite would not
// switch to write-ahead logging inside one.
void execute(const QString& path, const QStringList& statements) {
    sqlite::Connection db(path, sqlite::Connection::Mode::ReadWrite);
    for (const QString& sql : statements)
        db.execute(sql.toUtf8().constData());
}

std::vector<Row> rows(const QString& path) {
    sqlite::Connection db(path, sqlite::Connection::Mode::ReadOnly);
    sqlite::Statement select =
        db.prepare("SELECT \"Sr No\", TimeAndDate, Temp1, Temp2, Temp3, Temp4, Temp5, Temp6, "
                   "Temp7, Temp8 FROM log ORDER BY rowid");
    std::vector<Row> all;
    while (select.step()) {
        Row row;
        for (int field = 0; field < 10; ++field)
            row << variantOf(select.value(field));
        all.push_back(row);
    }
    return all;
}

// Gives the first column of the first row, or an invalid QVariant when there is no row, which
// looks the same as a stored NULL.
QVariant scalar(const QString& path, const QString& sql) {
    sqlite::Connection db(path, sqlite::Connection::Mode::ReadOnly);
    sqlite::Statement select = db.prepare(sql.toUtf8().constData());
    return select.step() ? variantOf(select.value(0)) : QVariant();
}

// Both ends are included; first greater than last gives an empty list.
QStringList serials(int first, int last) {
    QStringList all;
    for (int n = first; n <= last; ++n)
        all << QString::number(n);
    return all;
}

const LocalTime& berlin() {
    // Made at the first call and kept until the program ends, so the reference stays valid for
    // callers.
    static const LocalTime zone{QTimeZone("Europe/Berlin")};
    return zone;
}

TimeRange rangeOf(const QString& from, const QString& to) {
    TimeRange range;
    if (!from.isEmpty())
        range.from = TimeArgument::parse(from, TimeArgument::Edge::Start, berlin());
    if (!to.isEmpty())
        range.to = TimeArgument::parse(to, TimeArgument::Edge::End, berlin());
    return range;
}

} // namespace recordfiles
