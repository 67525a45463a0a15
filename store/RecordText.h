#pragma once

#include "store/Sqlite.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

// The text forms of a record: how the grid shows a date-time and a stored value, and the
// form in which the store keeps a date-time.

// The date-time text wherever the station shows one: the locale's short date with the year
// in four digits, then the time with seconds (the locale's long time form without its time
// zone), as "12/22/2026 10:33:01 AM" in the United States.
QString dateTimeText(const QDateTime& moment, const QLocale& locale = QLocale::system());

// The stored form of a date-time: ISO 8601 local time with its UTC offset,
// "2026-12-22 10:33:01+01:00". It sorts and compares as text, and every SQLite date
// function reads it.
QString storedDateTime(const QDateTime& moment);
// Reads the stored form back, keeping the offset it was written with; invalid if the
// text is not in that form.
QDateTime parseStoredDateTime(const QString& text);

// A number as plain decimal text, never with an exponent, with the fewest digits that read
// back as the same number and at least one after the point: 23.5, -4.0, 100000.0, 0.0001.
// A board that sends one decimal thus reads the same in every row of the grid.
QString numberText(double number);

// A stored value as the grid shows it: numbers as numberText, whole numbers and text as
// stored, nothing for a missing value.
QString storedText(const sqlite::Value& value);
// A stored reading as the grid shows it: whole numbers too with a decimal, as numberText.
QString storedReadingText(const sqlite::Value& value);
// A stored date-time as the grid shows it; a value that is not in the stored form is
// shown as it is.
QString storedDateTimeText(const sqlite::Value& value, const QLocale& locale = QLocale::system());
