#pragma once

#include "recordfile/LocalTime.h"
#include "recordfile/TimeRange.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <cstdint>
#include <vector>

// Record files for the tests, built the way the station builds them (LogStore::open), with
// rows given as the values to store, so a test can put in what the station writes as
// well as what other programs might have left.
namespace recordfiles {

// Values of one record: Sr No, TimeAndDate, Temp1 ... Temp8. A QVariant of no value is
// stored as NULL; a QString as text, a double or int as a number.
using Row = QVariantList;

// A row as the station writes it.
Row stationRow(std::int64_t serial, const QString& time, double first = 20.0);

// Creates path as the station would and appends the rows in one transaction.
void create(const QString& path, const std::vector<Row>& rows);
// Appends rows to an existing file, in one transaction.
void append(const QString& path, const std::vector<Row>& rows);
// A file of `count` station rows a minute apart from 2026-12-22 10:00:00+01:00.
void createMinutes(const QString& path, int count);
// Runs statements on the file (to damage it the way other programs might).
void execute(const QString& path, const QStringList& statements);
// The rows of table log in rowid order, each field as SQLite gives it back.
std::vector<Row> rows(const QString& path);
QVariant scalar(const QString& path, const QString& sql);

// The stored time n minutes after 2026-12-22 10:00:00+01:00.
QString minute(int n);

// The serial numbers first to last, as text.
QStringList serials(int first, int last);

// The zone the tests' local times are read in: it puts its clocks forward and back.
const LocalTime& berlin();
// The range from and to local times of berlin(), as the commands read them; empty is open.
TimeRange rangeOf(const QString& from, const QString& to);

} // namespace recordfiles
